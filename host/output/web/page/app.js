// The live view: the rows come pushed as Server-Sent Events from
// /api/stream. The first event of each connection ("hello") gives the
// meters, the recent values and the statistics since the start; each "row"
// event after it one reading of every meter.
'use strict';

const KEEP_MS = 60 * 60 * 1000; // the longest span
const STEP_MS = 500; // at most two points a channel this often, as the server keeps them
let spanMs = 5 * 60 * 1000;
let meters = []; // per meter: its panel and charts
let startMs = 0; // the run's start, as wall time
let source = null;
let lastRowAt = 0;
let interval = 1;

const $ = (tag, cls, text) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
};

function quantity(s) { return s.coupling ? s.unit + ' ' + s.coupling : s.unit; }

// A meter's entry of a row as the page's samples: its measurement first
// (channel ''), then each card channel, whose name is its unit.
function samplesOf(entry) {
  const main = {channel: '', value: entry.value, unit: entry.unit || '',
                coupling: entry.coupling || '', status: entry.status, name: ''};
  const channels = (entry.channels || []).map((c) => ({channel: c.channel, value: c.value,
      unit: c.name, coupling: '', status: c.status, name: c.name}));
  return [main, ...channels];
}

function formatNumber(v) {
  if (v === null || v === undefined || !isFinite(v)) return '–';
  return String(Number(v.toPrecision(7)));
}

// The SI prefix that leaves one to three digits before the point; none for
// the units that take none (°C, °F, K) or a unit the page does not know.
const PREFIXED = new Set(['V', 'A', 'Ω', 'Hz', 'F', 'W', 's']);
const PREFIXES = [[1e9, 'G'], [1e6, 'M'], [1e3, 'k'], [1, ''], [1e-3, 'm'], [1e-6, 'µ'],
                  [1e-9, 'n'], [1e-12, 'p']];

function prefixOf(v, unit) {
  if (!PREFIXED.has(unit) || !isFinite(v) || v === 0) return [1, ''];
  const a = Math.abs(v);
  return PREFIXES.find(([s]) => a >= s) || PREFIXES[PREFIXES.length - 1];
}

function prefixed(v, unit) {
  const [scale, p] = prefixOf(v, unit);
  return [formatNumber(Number((v / scale).toPrecision(12))), p + unit];
}

function withUnit(v, unit) { return prefixed(v, unit).join(' ').trim(); }

// The power of ten of a value's last digit as the page shows it: -3 for
// 1.494; null for zero, which has no last digit to go by.
function lastPlace(v) {
  if (!isFinite(v) || v === 0) return null;
  const [mantissa, exponent] = Number(v.toPrecision(7)).toExponential().split('e');
  return Number(exponent) - (mantissa.split('.')[1] || '').length;
}

// The finer of a place and that of the value's last digit.
function finerPlace(place, v) {
  const p = lastPlace(v);
  return p === null || (place !== null && place <= p) ? place : p;
}

// A figure derived from readings (their mean) to the last digit the readings
// have, with the prefix that suits it: "1.494 V", not "1.494076 V".
function withUnitTo(v, place, unit) {
  if (place === null || !isFinite(v)) return withUnit(v, unit);
  const rounded = place < 0 ? Number(v.toFixed(-place)) : Math.round(v / 10 ** place) * 10 ** place;
  const [scale, p] = prefixOf(rounded, unit);
  const decimals = Math.max(0, Math.round(Math.log10(scale)) - place);
  return ((rounded / scale).toFixed(decimals) + ' ' + p + unit).trim();
}

function clock(ms) {
  return new Date(ms).toLocaleTimeString([], {hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23'});
}

function setConnection(text, cls) {
  const e = document.getElementById('connection');
  e.textContent = text;
  e.className = 'connection ' + cls;
}

function note(text) {
  const e = document.getElementById('note');
  e.textContent = text;
  e.hidden = !text;
}

function makePanel(info) {
  const panel = $('section', 'meter');
  panel.dataset.library = info.library;
  panel.append($('h2', 'title', info.title || info.library));
  panel.append($('div', 'source', info.library + (info.device ? ' on ' + info.device : '')));
  const reading = $('div', 'reading');
  const value = $('span', 'value', '–');
  const unit = $('span', 'unit', '');
  const coupling = $('span', 'coupling', '');
  reading.append(value, unit, coupling);
  const status = $('div', 'status', 'waiting for the first reading');
  const channels = $('div', 'channels');
  const charts = $('div', 'charts');
  const reset = $('button', 'reset', 'Reset min/max/mean');
  panel.append(reading, status, channels, charts, reset);
  const meter = {panel, value, unit, coupling, status, channels, charts, quantities: new Map(),
                 last: {}};
  reset.addEventListener('click', () => {
    for (const q of meter.quantities.values()) q.stats.clear();
    showStatistics(meter);
  });
  return meter;
}

// One chart per quantity of a meter, each channel of that quantity a line.
function quantityOf(meter, key) {
  let q = meter.quantities.get(key);
  if (q) return q;
  const box = $('div', 'chart');
  box.dataset.quantity = key;
  box.append($('h3', '', key || '(no unit)'));
  const plot = $('div', 'plot');
  const canvas = $('canvas');
  plot.append(canvas);
  const stats = $('div', 'stats');
  box.append(plot, stats);
  meter.charts.append(box);
  // The unit alone, for the prefixes: "V" of "V DC".
  const unit = key.split(' ')[0];
  q = {box, unit, stats: new Map(), statsBox: stats, series: new Map(), chart: null};
  if (typeof Chart !== 'undefined') {
    q.chart = new Chart(canvas, {
      type: 'line',
      data: {datasets: []},
      options: {
        animation: false, parsing: false, normalized: true, maintainAspectRatio: false,
        spanGaps: false,
        elements: {point: {radius: 0}, line: {borderWidth: 2}},
        plugins: {legend: {display: false}, tooltip: {enabled: false}},
        scales: {
          x: {type: 'linear', ticks: {callback: clock, maxTicksLimit: 6}},
          y: {type: 'linear', grace: '5%', title: {display: !!key, text: key},
              ticks: {callback: (v) => withUnit(v, unit)}},
        },
      },
    });
  }
  meter.quantities.set(key, q);
  return q;
}

const COLOURS = ['#1f6fb2', '#d1495b', '#2e933c', '#8f5bb5'];

function seriesOf(q, channel) {
  let s = q.series.get(channel);
  if (s) return s;
  s = {points: []};
  if (q.chart) {
    const colour = COLOURS[q.series.size % COLOURS.length];
    s.dataset = {label: channel || 'measurement', data: s.points, borderColor: colour,
                 backgroundColor: colour};
    q.chart.data.datasets.push(s.dataset);
  }
  q.series.set(channel, s);
  return s;
}

function addPoint(q, channel, ms, value) {
  const s = seriesOf(q, channel);
  const p = s.points;
  const point = {x: ms, y: value === null ? null : value};
  // The newest replaces the last while that is within a step of the one
  // before it.
  const last = p[p.length - 1];
  const before = p[p.length - 2];
  if (before && ms - before.x < STEP_MS && (last.y === null) === (point.y === null)) {
    p[p.length - 1] = point;
  } else {
    p.push(point);
  }
  while (p.length && p[0].x < ms - KEEP_MS) p.shift();
}

function addStatistic(q, channel, value) {
  let s = q.stats.get(channel);
  if (!s) {
    s = {min: value, max: value, sum: 0, count: 0, place: null};
    q.stats.set(channel, s);
  }
  s.place = finerPlace(s.place, value);
  s.min = Math.min(s.min, value);
  s.max = Math.max(s.max, value);
  s.sum += value;
  s.count += 1;
}

function showStatistics(meter) {
  for (const q of meter.quantities.values()) {
    q.statsBox.replaceChildren();
    if (q.stats.size === 0) {
      q.statsBox.append($('span', '', 'min/max/mean: no values since reset'));
      continue;
    }
    for (const [channel, s] of q.stats) {
      const label = q.stats.size > 1 ? channel + ' ' : '';
      q.statsBox.append($('span', 'min', label + 'min ' + withUnit(s.min, q.unit)),
                        $('span', 'max', 'max ' + withUnit(s.max, q.unit)),
                        $('span', 'mean', 'mean ' + withUnitTo(s.sum / s.count, s.place, q.unit)),
                        $('span', 'count', s.count + ' value' + (s.count === 1 ? '' : 's')));
    }
  }
}

function redraw() {
  const now = startMs + lastRowAt * 1000;
  for (const meter of meters) {
    for (const q of meter.quantities.values()) {
      if (!q.chart) continue;
      q.chart.options.scales.x.min = now - spanMs;
      q.chart.options.scales.x.max = now;
      q.chart.update('none');
    }
  }
}

function showReading(meter, samples) {
  const main = samples[0];
  if (!main) return;
  if (main.status === 'ok' || (main.status === 'unknown unit' && main.value !== null)) {
    const [digits, unit] = main.status === 'ok' ? prefixed(main.value, main.unit)
                                                : [formatNumber(main.value), main.unit];
    meter.value.textContent = digits;
    meter.value.classList.remove('not-ok');
    meter.unit.textContent = unit;
    meter.coupling.textContent = main.coupling;
    // A unit the meter's table does not know: the library's number and text.
    meter.status.textContent = main.status === 'ok' ? '' : main.status;
  } else {
    // A status is never shown as a number.
    meter.value.textContent = main.status;
    meter.value.classList.add('not-ok');
    meter.unit.textContent = '';
    meter.coupling.textContent = '';
    meter.status.textContent = '';
  }
  meter.channels.replaceChildren();
  for (const s of samples.slice(1)) {
    const text = s.status === 'ok' ? formatNumber(s.value) + ' ' + s.name : s.status;
    meter.channels.append($('span', 'channel', s.channel + ' ' + text));
  }
}

function addRow(row, draw) {
  if (!startMs) startMs = Date.parse(row.time) - row.seconds * 1000;
  const ms = startMs + row.seconds * 1000;
  lastRowAt = row.seconds;
  row.meters.forEach((entry, m) => {
    const meter = meters[m];
    if (!meter) return;
    const samples = samplesOf(entry);
    for (const s of samples) {
      // A value without its status ok breaks the line of its channel's
      // latest quantity.
      const key = s.status === 'ok' ? quantity(s) : meter.last[s.channel];
      if (key === undefined) continue;
      meter.last[s.channel] = key;
      const q = quantityOf(meter, key);
      addPoint(q, s.channel, ms, s.status === 'ok' ? s.value : null);
      if (s.status === 'ok') addStatistic(q, s.channel, s.value);
    }
    if (draw) {
      showReading(meter, samples);
      showStatistics(meter);
    }
  });
  if (draw) {
    redraw();
    showTitle();
  }
}

// The first meter's value in the tab's title, for a page kept in the
// background.
function showTitle() {
  const m = meters[0];
  document.title = m ? (m.value.textContent + ' ' + m.unit.textContent).trim() + ' – meterlink'
                     : 'meterlink';
}

function hello(data) {
  const main = document.getElementById('meters');
  main.replaceChildren();
  interval = data.interval;
  startMs = 0;
  meters = data.meters.map(makePanel);
  for (const m of meters) main.append(m.panel);
  if (data.latest) startMs = Date.parse(data.latest.time) - data.latest.seconds * 1000;
  data.history.forEach((channels, m) => {
    const meter = meters[m];
    channels.forEach((points, c) => {
      const channel = data.latest ? samplesOf(data.latest.meters[m])[c].channel : 'EAD' + c;
      for (const [seconds, value, key] of points) {
        const use = value === null ? meter.last[channel] : key;
        if (use === undefined) continue;
        meter.last[channel] = use;
        addPoint(quantityOf(meter, use), channel, startMs + seconds * 1000, value);
      }
    });
  });
  data.statistics.forEach((list, m) => {
    for (const s of list) {
      quantityOf(meters[m], s.quantity).stats.set(s.channel,
          {min: s.min, max: s.max, sum: s.sum, count: s.count,
           place: finerPlace(finerPlace(null, s.min), s.max)});
    }
  });
  if (data.latest) {
    lastRowAt = data.latest.seconds;
    data.latest.meters.forEach((entry, m) => meters[m] && showReading(meters[m], samplesOf(entry)));
  }
  for (const m of meters) showStatistics(m);
  redraw();
  showTitle();
}

function connect() {
  source = new EventSource('/api/stream');
  source.addEventListener('hello', (e) => {
    setConnection('live', 'live');
    hello(JSON.parse(e.data));
  });
  source.addEventListener('row', (e) => addRow(JSON.parse(e.data), true));
  source.addEventListener('error', () => {
    setConnection('connection lost – reconnecting', 'lost');
    // What is shown is what was last heard, no longer live.
    for (const m of meters) m.panel.classList.add('stale');
    // The browser tries again by itself unless the server refused the
    // stream; then this page does, a little later.
    if (source.readyState === EventSource.CLOSED) {
      source = null;
      setTimeout(connect, 2000);
    }
  });
}

document.getElementById('span').addEventListener('change', (e) => {
  spanMs = Number(e.target.value) * 60 * 1000;
  redraw();
});
if (typeof Chart === 'undefined') {
  note('Charts are not shown: the chart library (Debian package libjs-chart.js) is not installed.');
}
connect();
