#include "host/acquire/worker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/core.h>

#include "host/acquire/units.h"
#include "host/environment.h"
#include "host/errors.h"
#include "host/nearest.h"
#include "host/output/quantity.h"
#include "host/text/text.h"

namespace ml::host {
namespace {

using Clock = std::chrono::steady_clock;

std::string OfferedList(const std::vector<Named>& offered) {
  std::string list;
  for (const Named& n : offered) list += (list.empty() ? "" : ", ") + Label(n.channel);
  return list;
}

bool IsAll(const std::vector<std::string>& wanted) {
  return std::any_of(wanted.begin(), wanted.end(), [](const std::string& w) {
    return w.size() == 3 && (w[0] | 0x20) == 'a' && (w[1] | 0x20) == 'l' && (w[2] | 0x20) == 'l';
  });
}

// "tansy1/tansy2 read the Metex M-3850, sorel1/sorel2 the MY77, ..."
std::string WhichReadsWhich() {
  std::string text;
  for (const meters::Meter& m : meters::All()) {
    text += fmt::format("{}{}1/{}2 {}the {}", text.empty() ? "" : ", ", m.libraryPrefix,
                        m.libraryPrefix, text.empty() ? "read " : "", m.model);
  }
  return text;
}

// A line for standard error when the readings say that the meter never
// answered; empty when it did.
std::string NeverAnswered(const LibraryWorker& worker) {
  // A device that went away has been said so; whether the meter would
  // have answered is not known.
  if (worker.answered() || worker.taken() == 0 || worker.gone()) return "";
  const Session& s = worker.session();
  // A TES2730 whose display is held answers, but its library gives the same
  // no reading as for a silent meter.
  const char* held = s.Facts().answers777 ? ", that its display is not held" : "";
  // A port nobody pointed anywhere is the likelier fault than the meter.
  if (s.deviceSource == "default") {
    return fmt::format(
        "{} on {}, COM{}'s default device, never answered: name the meter's "
        "device with --port DEVICE ('meterlink ports' lists them); else check "
        "that the meter is on, that its serial output is switched on{}, and the "
        "cable; it may also be another meter: {}",
        s.Name(), s.device, s.com, held, WhichReadsWhich());
  }
  return fmt::format(
      "{} on {} never answered: check that the meter is on, that its serial "
      "output is switched on{}, and the cable; it may also be another meter: {}",
      s.Name(), s.device.empty() ? "its port" : s.device, held, WhichReadsWhich());
}

// "sorel2 cannot read nF; sorel1 can" for a reading the library's build
// shows but gives no number for; empty for any other.
std::string CannotRead(const std::string& library, Form function, const std::string& name) {
  const meters::Unreadable u = meters::UnreadableBy(library, function, 0, name);
  if (u.unit == nullptr) return "";
  // The prefix as read shows it, without the number: "1 nF" gives "nF".
  std::string unit = WithPrefix(std::pow(10.0, u.unit->exponent), u.unit->unit);
  unit.erase(0, unit.find(' ') + 1);
  return fmt::format("{} cannot read {}{}", library, unit,
                     u.readBy.empty() ? "" : fmt::format("; {} can", u.readBy));
}

// Held around the calls of a library that opens its port at each reading,
// which reads its port's mapping then: the mapping is its own device for
// the call, whatever another session of the same port set since it loaded
// (a host that opens sessions one by one, as the Python module does).
class OwnMapping {
public:
  explicit OwnMapping(const Session& s)
      : lock_(environment::Lock()),
        variable_(ComVariable(s.com)),
        before_(environment::Get(variable_)) {
    if (s.com != 0 && !s.device.empty()) environment::Set(variable_, s.device);
  }
  ~OwnMapping() { environment::Set(variable_, before_); }
  OwnMapping(const OwnMapping&) = delete;
  OwnMapping& operator=(const OwnMapping&) = delete;

private:
  std::unique_lock<std::recursive_mutex> lock_;
  std::string variable_;
  std::optional<std::string> before_;
};

} // namespace

std::vector<Channel> ChooseChannels(const std::vector<std::string>& wanted,
                                    const std::vector<Named>& offered, const std::string& label) {
  std::vector<Channel> chosen;
  for (const std::string& text : wanted) {
    const auto channel = ParseChannel(text);
    if (!channel) {
      std::vector<std::string> labels = {"all"};
      for (const Named& n : offered) labels.push_back(Label(n.channel));
      throw HostError(kExitUsage,
                      fmt::format("--channel: '{}' is not a channel{}", text,
                                  DidYouMean(text, labels,
                                             "; write EAD0, EA1 ... or all ('meterlink info LIB' "
                                             "lists them)")));
    }
    const bool there = std::any_of(offered.begin(), offered.end(),
                                   [&](const Named& n) { return n.channel == *channel; });
    if (!there) {
      throw HostError(kExitUsage, fmt::format("--channel: {} offers no {} now; it offers {}", label,
                                              Label(*channel), OfferedList(offered)));
    }
    if (std::find(chosen.begin(), chosen.end(), *channel) != chosen.end()) {
      throw HostError(kExitUsage, fmt::format("--channel: {} is given twice", Label(*channel)));
    }
    chosen.push_back(*channel);
  }
  return chosen;
}

LibraryWorker::LibraryWorker(Session& session, ChannelChoice choice, std::string label)
    : session_(session),
      choice_(std::move(choice)),
      label_(std::move(label)),
      meter_(session.Facts()),
      rules_{meter_.answers777, session.Units()},
      watch_(session.device),
      thread_([this] { Run(); }) {}

LibraryWorker::~LibraryWorker() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

std::future<void> LibraryWorker::Post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  job_ = std::packaged_task<void()>(std::move(job));
  pending_ = true;
  wake_.notify_one();
  return job_.get_future();
}

void LibraryWorker::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return pending_ || stop_; });
    if (stop_) return;
    pending_ = false;
    std::packaged_task<void()> job = std::move(job_);
    lock.unlock();
    job();
    lock.lock();
  }
}

std::future<void> LibraryWorker::Prepare() {
  return Post([this] { FindChannels(); });
}

std::future<void> LibraryWorker::Read() {
  return Post([this] { TakeReading(); });
}

std::vector<Form> LibraryWorker::FormsWanted() const {
  const bool all = IsAll(choice_.wanted);
  if (all && choice_.wanted.size() > 1) {
    throw HostError(kExitUsage, "--channel: 'all' stands alone; it reads every channel");
  }
  std::vector<Form> forms;
  if (choice_.wanted.empty()) forms = {Form::kDouble};
  if (all) forms = {Form::kDouble, Form::kInteger};
  for (const std::string& text : choice_.wanted) {
    const auto channel = ParseChannel(text);
    if (!channel) continue; // ChooseChannels names it
    if (std::find(forms.begin(), forms.end(), channel->form) == forms.end()) {
      forms.push_back(channel->form);
    }
  }
  return forms;
}

std::vector<Named> LibraryWorker::Chosen(const Functions& f,
                                         const std::vector<Named>& offered) const {
  if (IsAll(choice_.wanted) || choice_.wanted.empty()) return offered;
  std::vector<Channel> chosen;
  try {
    chosen = ChooseChannels(choice_.wanted, offered, label_);
  } catch (const HostError&) {
    // The message lists every channel, of both forms.
    ChooseChannels(choice_.wanted,
                   ml::host::FindChannels(f, meter_, {Form::kDouble, Form::kInteger}), label_);
    throw;
  }
  std::vector<Named> named;
  for (const Channel& c : chosen) {
    for (const Named& n : offered) {
      if (n.channel == c) named.push_back(n);
    }
  }
  return named;
}

void LibraryWorker::StartReader(const Functions& f, std::vector<Named> named) {
  for (const Named& n : named) channels_.push_back(n.channel);
  const Channel zero{Form::kDouble, 0};
  measureHidden_ =
      std::none_of(named.begin(), named.end(), [&](const Named& n) { return n.channel == zero; });
  if (measureHidden_) named.push_back({zero, ReadName(f, zero)});
  // A name that costs an exchange and is in no table is asked again once.
  ChannelReader::NameCheck known;
  if (rules_.units != nullptr) {
    known = [units = rules_.units](const Reading& r) {
      return meters::FindUnit(*units, r.channel.form, r.channel.index, r.name) != nullptr;
    };
  }
  reader_.emplace(f, meter_, std::move(named), rules_, choice_.namesEvery, Clock::now(),
                  std::move(known));
  // Before the first row's time: what the first row is checked against. A
  // single reading is checked by itself and needs no reading before it.
  if (!choice_.once) reader_->Prime(Clock::now());
}

void LibraryWorker::FindChannels() {
  const Functions& f = session_.library->functions();
  const std::vector<Form> forms = FormsWanted();
  // Channel 0 alone when only the measurement is shown.
  const int16_t doubleBound = choice_.wanted.empty() && !choice_.cards ? 1 : kMaxChannels;
  std::optional<OwnMapping> mapping;
  if (session_.ReadsEnvironment()) mapping.emplace(session_);
  StartReader(f, Chosen(f, ml::host::FindChannels(f, meter_, forms, doubleBound)));
  // A library that opens its port at each reading has just opened it.
  if (meter_.reopensPort && !session_.device.empty()) CheckHeld();
}

void LibraryWorker::CheckHeld() {
  if (RequireHeld(session_.device)) {
    starved_ = false;
    return;
  }
  // Out of descriptors: the library could not open its port, as when the
  // port fails; its readings say so, and the next one tries again.
  if (!starved_) {
    ReportError(fmt::format("{} could not open {}: {}; its readings fail until one is free",
                            session_.Name(), session_.device, TooManyOpenFiles()));
  }
  starved_ = true;
}

void LibraryWorker::MarkGone() {
  if (state_ == LineState::kPresent) {
    ReportError(
        fmt::format("{} on {} is gone (unplugged, or its line hung up); its readings say "
                    "\"no device\"{}",
                    session_.Name(), session_.device, choice_.once ? "" : " until it is back"));
    state_ = LineState::kGone;
  }
  MarkNoDevice();
}

void LibraryWorker::MarkNoDevice() {
  readings_.clear();
  for (const Channel& c : channels_) readings_.push_back({c, 0, Status::kNoDevice, ""});
  measurement_ = {0, "", Coupling::kNone, Status::kNoDevice};
}

bool LibraryWorker::ComeBack() {
  // A library that opened its port at load holds a port that hung up.
  if (!meter_.reopensPort) {
    try {
      Reload();
    } catch (const HostError& e) {
      // Back, but not usable yet (another program holds it, say): said
      // once, and tried again before the next reading.
      if (state_ != LineState::kHeld) {
        ReportError(
            fmt::format("{} on {} is back, but {}", session_.Name(), session_.device, e.what()));
      }
      state_ = LineState::kHeld;
      return false;
    }
  }
  state_ = LineState::kPresent;
  ReportError(fmt::format("{} on {} is back; reading it again", session_.Name(), session_.device));
  return true;
}

std::vector<Reading> LibraryWorker::ReadChannels() {
  const auto start = Clock::now();
  std::vector<Reading> readings;
  if (session_.ReadsEnvironment()) {
    const OwnMapping mapping(session_);
    readings = reader_->Take(start);
  } else {
    readings = reader_->Take(start);
  }
  // The unit of EAD0 in a name of its own frame: the MY77's NEA0, free,
  // which the reader took with the values (read again with them after a
  // change).
  if (meter_.unitFromIntegerName) {
    measureName_ = reader_->LatestName({Form::kInteger, 0});
  }
  slowest_ = std::max(slowest_, std::chrono::duration<double>(Clock::now() - start).count());
  return readings;
}

void LibraryWorker::TakeReading() {
  ++taken_;
  // A library of unknown port has no device to watch.
  const bool watched = !session_.device.empty();
  if (watched && !watch_.Present()) return MarkGone();
  if (state_ != LineState::kPresent && !ComeBack()) return MarkNoDevice();
  std::vector<Reading> readings = ReadChannels();
  // A reading during which the device went is not one: a silent Metex
  // M-3850 would give it as 0.
  if (watched && !watch_.Present()) return MarkGone();
  // A library that lets its port go between readings must have held it
  // again, or another program took it in between.
  if (watched && meter_.reopensPort) CheckHeld();
  answered_ = answered_ || Answered(readings);
  const auto zero = std::find_if(readings.begin(), readings.end(), [](const Reading& r) {
    return r.channel == Channel{Form::kDouble, 0};
  });
  if (zero != readings.end()) {
    const bool fromInteger = meter_.unitFromIntegerName;
    const std::string& name = fromInteger ? measureName_ : zero->name;
    measurement_ = Measure(rules_.units, *zero, name);
    if (measurement_.status == Status::kNotAvailable && unreadable_.empty() &&
        session_.meter != nullptr) {
      unreadable_ =
          CannotRead(session_.LibraryName(), fromInteger ? Form::kInteger : Form::kDouble, name);
    }
  }
  if (measureHidden_) readings.pop_back();
  readings_ = std::move(readings);
}

void LibraryWorker::Reload() {
  // Unloaded first: its descriptor on the old line would count as a holder.
  // Until a reload succeeds the library is not called again.
  session_.library.reset();
  CheckDevice(session_.device);
  session_.Load();
  if (!session_.library->ok() || !session_.library->pinned()) {
    throw HostError(kExitNoLibrary, "cannot load the library again: " + session_.library->error());
  }
  session_.AfterLoad();
  reader_->Rebind(session_.library->functions());
}

bool LibraryWorker::Answered(const std::vector<Reading>& readings) const {
  return std::any_of(readings.begin(), readings.end(), [this](const Reading& r) {
    // A name made of what the meter sent: it spoke, even if only to show
    // an overload that has no value.
    const std::string name = Trim(r.name);
    if (meter_.unheardFill != 0 && !name.empty() &&
        name.find_first_not_of(meter_.unheardFill) != std::string::npos) {
      return true;
    }
    // Readings that disagree came from a meter that answered.
    return r.status == Status::kOk || r.status == Status::kChanging;
  });
}

Workers StartWorkers(const std::vector<Session*>& sessions, const ChannelChoice& choice) {
  Workers workers;
  for (Session* s : sessions) {
    workers.push_back(std::make_unique<LibraryWorker>(
        *s, choice, sessions.size() == 1 ? "the library" : s->Name()));
  }
  return workers;
}

void OnAll(Workers& workers, std::future<void> (LibraryWorker::*call)(),
           const std::function<void()>& redraw) {
  std::vector<std::future<void>> calls;
  for (auto& w : workers) calls.push_back((*w.*call)());
  std::exception_ptr failure;
  for (auto& c : calls) {
    while (c.wait_for(std::chrono::milliseconds(250)) != std::future_status::ready) redraw();
    try {
      c.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void ReportNeverAnswered(const Workers& workers) {
  for (const auto& w : workers) {
    const std::string silent = NeverAnswered(*w);
    if (!silent.empty()) ReportError(silent);
    if (!w->unreadable().empty()) ReportError(w->unreadable());
  }
}

} // namespace ml::host
