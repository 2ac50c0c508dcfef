// The live view: the rows come pushed as Server-Sent Events from
// /api/stream. The first event of each connection ("hello") gives the
// meters, the chart rules, the recent values and the statistics since the
// start; each "row" event after it one reading of every meter.
//
// The charts follow the rules the server sends, which its SVG plot follows
// too: a chart per quantity (unit and DC/AC), a value axis fitted to the
// readings shown with one SI prefix, round ticks, a time axis of round
// local times that spans the run until the run is older than the span, and
// lines that break where the meter showed something else or fell silent.
'use strict';

const KEEP_S = 60 * 60; // the longest span
const STEP_S = 0.5; // at most two points a channel this often, as the server keeps them
let spanS = 5 * 60;
let meters = []; // per meter: its panel and charts
let startMs = 0; // the run's start, as wall time
let source = null;
let lastRowAt = 0;
let interval = 1;
// Until the hello brings the server's rules: none prefixed, nothing broken.
let rules = {prefixed: [], prefixes: [['', 0]], valueTicks: 4, flatDigits: 4, flatShare: 0.02,
             pad: 0.05, zeroShare: 0.5, timeTicks: 6, timeSteps: [1], breakIntervals: 3,
             breakAtLeast: 1, names: {}};

const $ = (tag, cls, text) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
};

function formatNumber(v) {
  if (v === null || v === undefined || !isFinite(v)) return '–';
  return String(Number(v.toPrecision(7)));
}

// ---- The chart rules, as the server's plot applies them.

// Exactly the double nearest 10^n.
function powerOfTen(n) { return Number('1e' + n); }

// The power of ten of a value's last digit to seven significant digits: -3
// for 1.234; null for zero, which has no last digit to go by.
function lastPlace(v) {
  if (!isFinite(v) || v === 0) return null;
  const [mantissa, exponent] = v.toExponential(6).split('e');
  return Number(exponent) - mantissa.split('.')[1].replace(/0+$/, '').length;
}

function takesPrefix(unit) { return rules.prefixed.includes(unit); }

// The SI prefix that leaves one to three digits before the point, as
// [scale, prefix]; none for the units that take none (°C, °F).
function prefixFor(magnitude, unit) {
  if (!takesPrefix(unit) || !(magnitude > 0) || !isFinite(magnitude)) return [1, ''];
  const thousands = Math.floor(Math.log10(magnitude) / 3 + 1e-9) * 3;
  let chosen = rules.prefixes[0];
  for (const p of rules.prefixes) if (p[1] <= thousands) chosen = p;
  return [powerOfTen(-chosen[1]), chosen[0]];
}

function niceTicks(low, high, target) {
  if (!(high > low) || target < 1 || !isFinite(low) || !isFinite(high)) return [low];
  const span2 = high / 2 - low / 2;
  const raw2 = span2 / target;
  if (!(raw2 > 0)) return [low, high];
  const power = powerOfTen(Math.floor(Math.log10(raw2 * 2)));
  if (!(power > 0) || !isFinite(power)) return [low, high];
  const misses = (s) => Math.abs(span2 / s * 2 - target);
  let step = 0;
  for (const m of [1, 2, 5, 10]) {
    const s = m * power;
    if (isFinite(s) && (step === 0 || misses(s) < misses(step) - 1e-9)) step = s;
  }
  if (step === 0) return [low, high];
  const ticks = [];
  const first = Math.ceil(low / step - 1e-9) * step;
  for (let i = 0; i < 100; ++i) {
    const t = first + i * step;
    if (!isFinite(t) || t > high + Math.abs(step) * 1e-9) break;
    ticks.push(Math.abs(t) < step * 1e-9 ? 0 : t);
  }
  return ticks.length ? ticks : [low, high];
}

const clampDouble = (v) => Math.min(Math.max(v, -Number.MAX_VALUE), Number.MAX_VALUE);

// The value axis for readings from least to greatest: {low, high, ticks,
// step, scale, prefix}.
function fitValues(least, greatest, unit) {
  if (!isFinite(least) || !isFinite(greatest) || least > greatest) {
    return {low: 0, high: 1, ticks: [0, 0.5, 1], step: 0.5, scale: 1, prefix: ''};
  }
  const a = lastPlace(least);
  const b = lastPlace(greatest);
  const place = a !== null && b !== null ? Math.min(a, b) : a !== null ? a : b;
  const half = greatest / 2 - least / 2;
  const middle = least / 2 + greatest / 2;
  const flatHalf = place !== null
    ? Math.min(rules.flatDigits / 2 * powerOfTen(place), Math.abs(middle) * rules.flatShare) : 1;
  let low;
  let high;
  if (half < flatHalf) {
    low = clampDouble(middle - flatHalf);
    high = clampDouble(middle + flatHalf);
  } else {
    low = clampDouble(least - half * 2 * rules.pad);
    high = clampDouble(greatest + half * 2 * rules.pad);
  }
  if ((low > 0 && low < (high / 2 - low / 2) * 2 * rules.zeroShare) || (least >= 0 && low < 0)) {
    low = 0;
  }
  if ((high < 0 && -high < (high / 2 - low / 2) * 2 * rules.zeroShare) ||
      (greatest <= 0 && high > 0)) {
    high = 0;
  }
  if (!(high / 2 - low / 2 > 0)) { low = least - 1; high = greatest + 1; }
  let ticks = niceTicks(low, high, rules.valueTicks);
  if (ticks.length < 2) ticks = [low, high];
  const step = ticks[1] - ticks[0];
  const [scale, prefix] = prefixFor(Math.max(Math.abs(low), Math.abs(high)), unit);
  return {low, high, ticks, step: step > 0 && isFinite(step) ? step : high / 2 - low / 2,
          scale, prefix};
}

// A tick's text in the axis's prefixed unit.
function tickLabel(axis, value) {
  const v = value * axis.scale;
  const s = axis.step * axis.scale;
  if (!(s > 0) || !isFinite(s)) return formatNumber(v);
  const shown = Math.abs(v) < s * 1e-9 ? 0 : v;
  const magnitude = Math.max(Math.abs(shown), s);
  if (s >= 1e-4 && magnitude < 1e7) {
    const decimals = Math.ceil(-Math.log10(s) - 1e-9);
    return shown.toFixed(Math.min(Math.max(decimals, 0), 4));
  }
  const digits = Math.ceil(Math.log10(magnitude / s)) + 1;
  return String(Number(shown.toPrecision(Math.min(Math.max(digits, 1), 17))));
}

// "Voltage DC, mV"; the unit alone for one without a name.
function quantityTitle(q, prefix) {
  const name = rules.names[q.unit];
  const coupling = q.coupling ? ' ' + q.coupling : '';
  if (name) return name + coupling + ', ' + prefix + q.unit;
  return q.unit ? prefix + q.unit + coupling : 'value' + coupling;
}

const pad2 = (n) => String(n).padStart(2, '0');

// Ticks at round local times from `from` to `to` seconds after the start:
// [[seconds, label], ...].
function clockTicks(from, to, target) {
  const ticks = [];
  if (!isFinite(from) || !isFinite(to) || !(to > from)) return ticks;
  // Seconds on the local clock as if it were UTC: round local times are
  // round numbers.
  const origin = startMs / 1000 - new Date(startMs).getTimezoneOffset() * 60;
  const seconds = to - from;
  let step = rules.timeSteps[rules.timeSteps.length - 1];
  for (const s of rules.timeSteps) {
    if (seconds / s <= target) { step = s; break; }
  }
  while (seconds / step > 100) step *= 2;
  for (let at = Math.ceil((origin + from) / step - 1e-9) * step;
    at - origin <= to + seconds * 1e-9; at += step) {
    // Tenths for steps under a second.
    const tenths = Math.round(at * 10);
    const d = new Date(Math.floor(tenths / 10) * 1000);
    const hm = pad2(d.getUTCHours()) + ':' + pad2(d.getUTCMinutes());
    const label = step < 1 ? hm + ':' + pad2(d.getUTCSeconds()) + '.' +
        (tenths - Math.floor(tenths / 10) * 10)
      : step < 60 ? hm + ':' + pad2(d.getUTCSeconds())
      : d.getUTCHours() === 0 && d.getUTCMinutes() === 0 && step < 86400
        ? pad2(d.getUTCMonth() + 1) + '-' + pad2(d.getUTCDate()) + ' ' + hm
        : step >= 86400 ? d.getUTCFullYear() + '-' + pad2(d.getUTCMonth() + 1) + '-' +
          pad2(d.getUTCDate())
          : hm;
    ticks.push([at - origin, label]);
  }
  return ticks;
}

// The run's whole length until it is older than the span, then the span.
function fitTime(latest, span) {
  const end = isFinite(latest) && latest > 0 ? latest : 0;
  const from = isFinite(span) && end > span ? end - span : 0;
  const to = Math.max(end, from + 1);
  return {from, to, ticks: clockTicks(from, to, rules.timeTicks)};
}

function breakAfter() {
  return Math.max(rules.breakIntervals * (isFinite(interval) ? interval : 0), rules.breakAtLeast);
}

// ---- Values as text.

function prefixed(v, unit) {
  const [scale, p] = !isFinite(v) || v === 0 ? [1, ''] : prefixFor(Math.abs(v), unit);
  return [formatNumber(Number((v * scale).toPrecision(12))), p + unit];
}

function withUnit(v, unit) { return prefixed(v, unit).join(' ').trim(); }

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
  const [scale, p] = rounded === 0 ? [1, ''] : prefixFor(Math.abs(rounded), unit);
  const decimals = Math.max(0, -Math.round(Math.log10(scale)) - place);
  return ((rounded * scale).toFixed(decimals) + ' ' + p + unit).trim();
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

// ---- A meter's panel.

// A meter's entry in a row, as log --json writes it: {library, value, unit,
// coupling, status, channels: [{channel, value, name, status}]}.
function entryOf(m) { return m && typeof m === 'object' ? m : null; }

// The meter as a user calls it: its model and name, then its library, COM
// port and device.
function makePanel(info) {
  const panel = $('section', 'meter');
  const name = info.name || info.library;
  // By its name in the run: two meters of one library stay apart.
  panel.dataset.library = name;
  panel.dataset.name = name;
  panel.append($('h2', 'title', (info.model || info.title || info.library) + ' · ' + name));
  panel.append($('div', 'source',
      [info.library + (info.port ? ' on ' + info.port : ''), info.device].filter(Boolean)
        .join(' · ')));
  const reading = $('div', 'reading');
  const value = $('span', 'value', '–');
  const unit = $('span', 'unit', '');
  const coupling = $('span', 'coupling', '');
  reading.append(value, unit, coupling);
  const status = $('div', 'status', 'waiting for the first reading');
  const channels = $('div', 'channels');
  const charts = $('div', 'charts');
  const empty = $('div', 'empty', '');
  const reset = $('button', 'reset', 'Reset min/max/mean');
  panel.append(reading, status, channels, charts, empty, reset);
  const meter = {name, panel, value, unit, coupling, status, channels, charts, empty,
                 quantities: new Map(), last: {}, current: null, readings: 0};
  reset.addEventListener('click', () => {
    for (const q of meter.quantities.values()) q.stats.clear();
    showStatistics(meter);
  });
  return meter;
}

const COLOURS = ['#1f6fb4', '#d9720b', '#2a9d3c', '#c0392b', '#8e44ad', '#8c564b', '#d6449c',
                 '#6b6b6b', '#a6a600', '#17a2b8'];
// Each later series dashed and thinner, so that one with the same values as
// an earlier one leaves it showing.
const DASHES = [[], [7, 4], [2, 3], [10, 3, 2, 3]];

// The key of a quantity: "V DC"; for a card channel, its name text.
function keyOf(unit, coupling) { return coupling ? unit + ' ' + coupling : unit; }

// One chart per quantity of a meter, each channel of that quantity a line.
function quantityOf(meter, key, unit, coupling) {
  let q = meter.quantities.get(key);
  if (q) return q;
  const box = $('div', 'chart compact');
  box.dataset.quantity = key;
  // The quantity's name: on its axis when full size, above the strip when
  // compact.
  const caption = $('h3', '', '');
  box.append(caption);
  const plot = $('div', 'plot');
  const canvas = $('canvas');
  plot.append(canvas);
  const stats = $('div', 'stats');
  box.append(plot, stats);
  meter.charts.append(box);
  q = {key, box, caption, unit: unit || '', coupling: coupling || '', stats: new Map(),
       statsBox: stats,
       series: new Map(), chart: null, axis: null, time: null};
  if (typeof Chart !== 'undefined') {
    q.chart = new Chart(canvas, {
      type: 'line',
      data: {datasets: []},
      options: {
        animation: false, parsing: false, normalized: true, maintainAspectRatio: false,
        spanGaps: false,
        elements: {point: {radius: 1.5}, line: {borderWidth: 2}},
        plugins: {
          legend: {display: false, position: 'top', align: 'end',
                   labels: {boxWidth: 18, boxHeight: 2, font: {size: 11}}},
          tooltip: {enabled: false},
        },
        scales: {
          x: {type: 'linear',
              afterBuildTicks: (scale) => {
                scale.ticks = (q.time ? q.time.ticks : []).map(([v]) => ({value: v}));
              },
              // A new chart starts as a strip; arrange() makes the current one
              // full size.
              ticks: {display: false, autoSkip: false, maxRotation: 0, font: {size: 10},
                      callback: (v) => {
                        const t = q.time && q.time.ticks.find(([at]) => Math.abs(at - v) < 1e-6);
                        return t ? t[1] : '';
                      }}},
          y: {type: 'linear',
              afterBuildTicks: (scale) => {
                // A strip labels its two outer ticks only.
                const all = q.axis ? q.axis.ticks : [];
                const shown = q.box.classList.contains('compact') && all.length > 2
                  ? [all[0], all[all.length - 1]] : all;
                scale.ticks = shown.map((v) => ({value: v}));
              },
              title: {display: false, text: quantityTitle(q, ''), font: {size: 11}},
              ticks: {autoSkip: false, font: {size: 10},
                      callback: (v) => (q.axis ? tickLabel(q.axis, v) : String(v))}},
        },
      },
    });
  }
  meter.quantities.set(key, q);
  return q;
}

function seriesOf(meter, q, channel) {
  let s = q.series.get(channel);
  if (s) return s;
  s = {points: []};
  if (q.chart) {
    const place = q.series.size;
    const colour = COLOURS[place % COLOURS.length];
    s.dataset = {label: meter.name + (channel ? ' ' + channel : '') + ' · ' + q.key,
                 data: s.points, borderColor: colour, backgroundColor: colour,
                 borderDash: DASHES[place % DASHES.length], borderWidth: place === 0 ? 2.5 : 1.75,
                 pointRadius: place === 0 ? 2 : 1.5};
    q.chart.data.datasets.push(s.dataset);
  }
  q.series.set(channel, s);
  return s;
}

// A point of a channel's line; null breaks it. A reading that comes after a
// silence longer than the break breaks it too.
function addPoint(meter, q, channel, seconds, value) {
  const s = seriesOf(meter, q, channel);
  const p = s.points;
  const last = p[p.length - 1];
  if (value !== null && last && last.y !== null && seconds - last.x > breakAfter()) {
    p.push({x: (last.x + seconds) / 2, y: null});
  }
  const point = {x: seconds, y: value};
  // The newest replaces the last while that is within a step of the one
  // before it.
  const before = p[p.length - 2];
  const latest = p[p.length - 1];
  if (before && latest && seconds - before.x < STEP_S && (latest.y === null) === (value === null) &&
      (before.y === null) === (value === null)) {
    p[p.length - 1] = point;
  } else if (!(value === null && latest && latest.y === null)) {
    p.push(point);
  }
  while (p.length && p[0].x < seconds - KEEP_S) p.shift();
}

// A reading of one channel (or the measurement: channel ''): into the
// chart of its quantity, and a break in the chart of the quantity it had
// before, so that no line bridges the time it showed something else.
function take(meter, channel, seconds, value, quantity) {
  const before = meter.last[channel];
  const use = value === null ? before : quantity;
  if (use === undefined) return null;
  if (before !== undefined && before.key !== use.key) {
    const old = meter.quantities.get(before.key);
    if (old) addPoint(meter, old, channel, seconds, null);
  }
  meter.last[channel] = use;
  const q = quantityOf(meter, use.key, use.unit, use.coupling);
  addPoint(meter, q, channel, seconds, value);
  return q;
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
      const label = q.stats.size > 1 ? (channel || 'measurement') + ' ' : '';
      q.statsBox.append($('span', 'min', label + 'min ' + withUnit(s.min, q.unit)),
                        $('span', 'max', 'max ' + withUnit(s.max, q.unit)),
                        $('span', 'mean', 'mean ' + withUnitTo(s.sum / s.count, s.place, q.unit)),
                        $('span', 'count', s.count + ' value' + (s.count === 1 ? '' : 's')));
    }
  }
}

// The chart of the meter's current quantity first and full size, the
// others compact below it; a note where no reading had a value.
function arrange(meter) {
  const current = meter.current && meter.quantities.get(meter.current);
  for (const q of meter.quantities.values()) {
    const big = q === current || (!current && q === meter.quantities.values().next().value);
    if (q.box.classList.contains('compact') === big) {
      q.box.classList.toggle('compact', !big);
      if (q.chart) {
        q.chart.options.plugins.legend.display = big;
        q.chart.options.scales.x.ticks.display = big;
        q.chart.options.scales.y.title.display = big;
      }
    }
    if (big && meter.charts.firstChild !== q.box) meter.charts.prepend(q.box);
  }
  meter.empty.textContent = meter.quantities.size === 0 && meter.readings > 0
    ? 'No reading has had a value yet: no chart to draw.' : '';
  meter.empty.hidden = !meter.empty.textContent;
}

function redraw() {
  for (const meter of meters) {
    arrange(meter);
    for (const q of meter.quantities.values()) {
      if (!q.chart) continue;
      q.time = fitTime(lastRowAt, spanS);
      let least = Infinity;
      let greatest = -Infinity;
      for (const s of q.series.values()) {
        for (const p of s.points) {
          if (p.y === null || p.x < q.time.from || p.x > q.time.to) continue;
          least = Math.min(least, p.y);
          greatest = Math.max(greatest, p.y);
        }
      }
      // Nothing in the span: the axis of the readings kept.
      if (!(least <= greatest)) {
        for (const s of q.series.values()) {
          for (const p of s.points) {
            if (p.y === null) continue;
            least = Math.min(least, p.y);
            greatest = Math.max(greatest, p.y);
          }
        }
      }
      q.axis = fitValues(least, greatest, q.unit);
      const o = q.chart.options;
      o.scales.x.min = q.time.from;
      o.scales.x.max = q.time.to;
      o.scales.y.min = q.axis.low;
      o.scales.y.max = q.axis.high;
      o.scales.y.title.text = quantityTitle(q, q.axis.prefix);
      q.caption.textContent = o.scales.y.title.text;
      q.chart.update('none');
    }
  }
}

function showReading(meter, entry) {
  if (!entry) return;
  if (entry.status === 'ok' || (entry.status === 'unknown unit' && entry.value !== null)) {
    const [digits, unit] = entry.status === 'ok' ? prefixed(entry.value, entry.unit)
      : [formatNumber(entry.value), entry.unit];
    meter.value.textContent = digits;
    meter.value.classList.remove('not-ok');
    meter.unit.textContent = unit;
    meter.coupling.textContent = entry.coupling || '';
    // A unit the meter's table does not know: the library's number and text.
    meter.status.textContent = entry.status === 'ok' ? '' : entry.status;
  } else {
    // A status is never shown as a number.
    meter.value.textContent = entry.status;
    meter.value.classList.add('not-ok');
    meter.unit.textContent = '';
    meter.coupling.textContent = '';
    meter.status.textContent = '';
  }
  meter.channels.replaceChildren();
  for (const c of entry.channels || []) {
    const text = c.status === 'ok' ? formatNumber(c.value) + ' ' + c.name : c.status;
    meter.channels.append($('span', 'channel', c.channel + ' ' + text));
  }
}

function addEntry(meter, entry, seconds) {
  meter.readings += 1;
  const ok = entry.status === 'ok';
  const key = ok ? {key: keyOf(entry.unit, entry.coupling), unit: entry.unit,
                    coupling: entry.coupling} : undefined;
  const q = take(meter, '', seconds, ok ? entry.value : null, key);
  if (ok && q) addStatistic(q, '', entry.value);
  if (ok) meter.current = key.key;
  for (const c of entry.channels || []) {
    const cok = c.status === 'ok';
    const ckey = cok ? {key: c.name, unit: c.name, coupling: ''} : undefined;
    const cq = take(meter, c.channel, seconds, cok ? c.value : null, ckey);
    if (cok && cq) addStatistic(cq, c.channel, c.value);
  }
}

function addRow(row, draw) {
  if (!startMs) startMs = Date.parse(row.time) - row.seconds * 1000;
  lastRowAt = row.seconds;
  row.meters.forEach((m, i) => {
    const meter = meters[i];
    const entry = entryOf(m);
    if (!meter || !entry) return;
    addEntry(meter, entry, row.seconds);
    if (draw) {
      showReading(meter, entry);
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

function splitKey(key) {
  const [unit, coupling] = key.split(' ');
  return {key, unit, coupling: coupling === 'DC' || coupling === 'AC' ? coupling : ''};
}

function hello(data) {
  const main = document.getElementById('meters');
  main.replaceChildren();
  interval = data.interval;
  if (data.chart) rules = data.chart;
  startMs = 0;
  meters = data.meters.map(makePanel);
  for (const m of meters) main.append(m.panel);
  const latest = data.latest;
  if (latest) startMs = Date.parse(latest.time) - latest.seconds * 1000;
  data.history.forEach((channels, m) => {
    const meter = meters[m];
    const entry = latest ? entryOf(latest.meters[m]) : null;
    channels.forEach((points, c) => {
      const channel = c === 0 ? '' : entry && entry.channels && entry.channels[c - 1]
        ? entry.channels[c - 1].channel : 'EAD' + (c - 1);
      for (const [seconds, value, key] of points) {
        const k = c === 0 ? splitKey(key) : {key, unit: key, coupling: ''};
        take(meter, channel, seconds, value, value === null ? undefined : k);
        meter.readings += 1;
        if (c === 0 && value !== null) meter.current = k.key;
      }
    });
  });
  data.statistics.forEach((list, m) => {
    for (const s of list) {
      const k = s.channel ? {key: s.quantity, unit: s.quantity, coupling: ''}
        : splitKey(s.quantity);
      quantityOf(meters[m], k.key, k.unit, k.coupling).stats.set(s.channel,
          {min: s.min, max: s.max, sum: s.sum, count: s.count,
           place: finerPlace(finerPlace(null, s.min), s.max)});
    }
  });
  if (latest) {
    lastRowAt = latest.seconds;
    latest.meters.forEach((m, i) => meters[i] && showReading(meters[i], entryOf(m)));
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
  spanS = Number(e.target.value) * 60;
  redraw();
});
if (typeof Chart === 'undefined') {
  note('Charts are not shown: the chart library (Debian package libjs-chart.js) is not installed.');
}
connect();
