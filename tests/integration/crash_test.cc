// Every kind of save survives SIGKILL: a real server saves one kind of file over and over,
// driven by clients, and is killed at a random moment, a few dozen times in a row. After each
// kill every site file must be whole (read with the server's own readers or checked strictly),
// no temporary file may be left behind, and the site must come back holding the last state it
// answered for, or a later one. A change whose save waits by design (an ordinary user's loose
// props, stored props) may be missing only within its promised delay.
//
// The randomness is seeded; a failure names the seed, and VORDAD_CRASH_SEED=N replays its
// choices. VORDAD_CRASH_ROUNDS=N sets the kills per kind (default kRounds).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/directory_records.h"
#include "common/media_records.h"
#include "common/prop_records.h"
#include "common/record_io.h"
#include "common/room_records.h"
#include "props/prop_cache.h"
#include "rooms/registry.h"
#include "session/auth.h"
#include "session/bans.h"
#include "site/config.h"
#include "support/crash_site.h"
#include "users/groups.h"
#include "wiring.h"

namespace {

namespace fs = std::filesystem;
using Clock = CrashSite::Clock;
using Requests = std::vector<CrashSite::Request>;
// What the site holds, fact by fact ("rooms", "groups", a user's password hash, ...).
using State = std::map<std::string, std::string>;

constexpr int kRounds = 24;
// Slack on a waiting save's promise, for a loaded machine: its answer reaches the client a
// moment after the change, and the loop's clock counts whole seconds.
constexpr int kSlackMs = 1000;

// A change on the site: whether its answer came (the site was not killed first), and whether
// its save may come later by design.
struct Step {
  bool answered = false;
  bool waits = false;
};

// One kind of save, driven by clients. Each change is numbered and leaves the site in a state
// of its own; the kind keeps the same state as facts, and reads them back from the site.
class SaveKind {
 public:
  virtual ~SaveKind() = default;
  // How long after its answer a change that waits may still be missing from the disk.
  virtual int WaitsMs() const { return 0; }
  // Once, on the first start: what the changes work on.
  virtual void SetUp(CrashSite&) {}
  // After each start: logs on the users the changes need and reads the site's state.
  // `possible`: the states the site may hold (none at the first start).
  virtual State ReadBack(CrashSite& site, const std::vector<State>& possible) = 0;
  // Makes change n on the site and in `state`, which changes even when no answer comes.
  virtual Step Change(CrashSite& site, State& state, int n) = 0;
  // Right after a kill: the kind's own files, which must hold one of the possible states.
  virtual void CheckFiles(const CrashSite&, const std::vector<State>&) {}
};

std::string Text(const State& s) {
  std::string out;
  for (const auto& [k, v] : s) out += "  " + k + " = " + v + "\n";
  return out;
}

std::string Texts(const std::vector<State>& states) {
  std::string out;
  for (const State& s : states) out += "one of:\n" + Text(s);
  return out;
}

bool OneOf(const State& s, const std::vector<State>& possible) {
  return std::find(possible.begin(), possible.end(), s) != possible.end();
}

const ClMessage* Last(const std::vector<ClMessage>& msgs, std::uint32_t code) {
  for (auto it = msgs.rbegin(); it != msgs.rend(); ++it)
    if (it->code == code) return &*it;
  return nullptr;
}

std::uint64_t EnvNumber(const char* name, std::uint64_t otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : otherwise;
}

PrPropID PropID(std::uint32_t word0, std::uint32_t n) {
  PrPropID id;
  id.setWord(0, word0);
  for (int w = 1; w < 5; ++w) id.setWord(w, n);
  return id;
}

// ---- The configuration file: rooms and loose props -----------------------------------------

// Two loose props lie in the lounge: prop 1, which ordinary users move, and prop 2, which staff
// move. Guest props, so nobody is asked for their data.
constexpr std::uint32_t kWalkerProp = 1, kStaffProp = 2;

std::string Position(std::int16_t horz, std::int16_t vert) {
  return std::to_string(horz) + "," + std::to_string(vert);
}
std::int16_t Horz(int n) { return static_cast<std::int16_t>(1 + n % 500); }
std::int16_t Vert(int n) { return static_cast<std::int16_t>(1 + n / 500 % 300); }

std::string PropKey(std::uint32_t prop) { return "prop " + std::to_string(prop); }

void DropLooseProps(CrashSite& site) {
  VordaClient* lord = site.LogOn(CrashSite::kLord, CrashSite::kLounge, CrashSite::kLordPassword);
  ASSERT_TRUE(lord);
  Requests drops;
  for (std::uint32_t prop : {kWalkerProp, kStaffProp})
    drops.emplace_back(Msg_LPrp, PrEncode(PrCl_LoosePropRec{PropID(0, prop), 0, 1, 1}));
  ASSERT_TRUE(site.Ask(*lord, drops));
}

// The room list and the loose props as the configuration file holds them, read by the server's
// own reader, which must take in all of it.
State ConfigFileState(const CrashSite& site) {
  SiteReset();
  State s;
  if (MaParseConfig(site.dir().file("vorda.conf").c_str()) != 0 || MaConfigSkipped() != 0)
    s["file"] = "unreadable";
  for (std::uint32_t room = RmStartIterator(); room; room = RmNextRoom(room)) {
    const Rm_RoomRec& r = *rmGetRoomPtr(room);
    s["rooms"] += std::to_string(r.id) + " " + std::string(r.name.view()) + "|";
    for (const Rm_LsPrpRec& p : r.looseProps)
      s[PropKey(p.propID.word(1))] = Position(p.horz, p.vert);
  }
  SiteReset();
  return s;
}

// Staff rename the lounge and move a loose prop: each saved before the answer.
class StaffEdits : public SaveKind {
 public:
  void SetUp(CrashSite& site) override { DropLooseProps(site); }
  // The room list, and the lounge's loose props from the list a newcomer gets. Each load of
  // the configuration reverses the order of a room's loose props, so where each one is in the
  // list is noted for the moves, not kept as a fact.
  State ReadBack(CrashSite& site, const std::vector<State>&) override {
    lord_ = site.LogOn(CrashSite::kLord, CrashSite::kLounge, CrashSite::kLordPassword);
    auto got = lord_ ? site.Ask(*lord_, {{Msg_RmRq, PrEncodeU16(CrashSite::kGate)},
                                         {Msg_RmRq, PrEncodeU16(CrashSite::kLounge)},
                                         {Msg_Rmls, ""}})
                     : std::nullopt;
    if (!got) return {{"Lord", "refused"}};
    State s;
    PrSv_LsPropLstRec loose;
    if (const ClMessage* m = Last(*got, Msg_LpLs)) PrDecode(m->payload, loose);
    for (std::size_t i = 0; i < loose.props.size(); ++i) {
      const PrSvLsPrpRec& p = loose.props[i];
      s[PropKey(p.propID.word(1))] = Position(p.horz, p.vert);
      index_[p.propID.word(1)] = static_cast<std::uint16_t>(i);
    }
    PrSv_RoomListRec rooms;
    if (const ClMessage* m = Last(*got, Msg_Rmls)) PrDecode(m->payload, rooms);
    for (const PrSv_RmLstInfoRec& r : rooms.rooms)
      s["rooms"] += std::to_string(r.roomNum) + " " + std::string(r.name.view()) + "|";
    return s;
  }
  Step Change(CrashSite& site, State& state, int n) override {
    Requests r;
    if (n % 2) {
      PrCl_CreateRmRec room{CrashSite::kLounge, 0, RmName("Lounge " + std::to_string(n)), {},
                            512, 384, 100};
      r.emplace_back(Msg_UpRm, PrEncode(room));
      std::string& rooms = state["rooms"];
      std::size_t at = rooms.find("102 "), end = rooms.find('|', at);
      rooms.replace(at, end - at, "102 Lounge " + std::to_string(n));
    } else {
      r.emplace_back(Msg_MLPr, Move(kStaffProp, n, state));
    }
    return {site.Ask(*lord_, r).has_value(), false};
  }
  void CheckFiles(const CrashSite& site, const std::vector<State>& possible) override {
    State file = ConfigFileState(site);
    EXPECT_TRUE(OneOf(file, possible)) << "vorda.conf holds\n" << Text(file) << Texts(possible);
  }

 protected:
  // Moves the prop to its place for change n, in `state` and as a request.
  std::string Move(std::uint32_t prop, int n, State& state) {
    state[PropKey(prop)] = Position(Horz(n), Vert(n));
    return PrEncode(PrCl_MvLoosePrpRec{PropID(0, prop), index_[prop], Horz(n), Vert(n)});
  }

 private:
  VordaClient* lord_ = nullptr;
  std::map<std::uint32_t, std::uint16_t> index_;  // each prop's place in the room's list
};

// An ordinary user moves a loose prop: saved within two seconds, with every move meanwhile.
class WalkerMoves : public StaffEdits {
 public:
  int WaitsMs() const override { return 2000; }
  State ReadBack(CrashSite& site, const std::vector<State>& possible) override {
    State s = StaffEdits::ReadBack(site, possible);  // staff see every room
    walker_ = site.LogOn("Walker", CrashSite::kLounge);
    return walker_ ? s : State{{"Walker", "refused"}};
  }
  Step Change(CrashSite& site, State& state, int n) override {
    return {site.Ask(*walker_, {{Msg_MLPr, Move(kWalkerProp, n, state)}}).has_value(), true};
  }

 private:
  VordaClient* walker_ = nullptr;
};

// ---- Groups, passwords and bans: console requests, each saved before the answer ------------

std::string GroupsText(const std::vector<PrGrpRec>& groups) {
  std::string out;
  for (const PrGrpRec& g : groups)
    out += std::string(g.name.view()) + " " + std::to_string(g.rank) + " " +
           std::to_string(g.permissions) + " " + std::to_string(g.cmnds) + "|";
  return out;
}

// The console replaces the groups: the three default ones and one to four more.
class GroupEdits : public SaveKind {
 public:
  State ReadBack(CrashSite& site, const std::vector<State>&) override {
    lord_ = site.LogOn(CrashSite::kLord, CrashSite::kGate, CrashSite::kLordPassword);
    auto got = lord_ ? site.Ask(*lord_, {{Msg_REGl, ""}}) : std::nullopt;
    const ClMessage* m = got ? Last(*got, Msg_GrLs) : nullptr;
    if (!m) return {{"groups", "not read"}};
    PrSv_GrpLstRec list;
    PrDecode(m->payload, list);
    if (base_.empty()) base_ = list.groups;  // the defaults, kept in every change
    return {{"groups", GroupsText(list.groups)}};
  }
  Step Change(CrashSite& site, State& state, int n) override {
    PrCl_GrpLstRec list;
    list.groups = base_;
    for (int k = 0; k <= n % 4; ++k)
      list.groups.push_back({CStr32("Crash " + std::to_string(n) + "." + std::to_string(k)),
                             50, 0x103, 0x7});
    list.numGroups = static_cast<std::uint16_t>(list.groups.size());
    state["groups"] = GroupsText(list.groups);
    return {site.Ask(*lord_, {{Msg_GrLs, PrEncode(list)}}).has_value(), false};
  }
  void CheckFiles(const CrashSite& site, const std::vector<State>& possible) override {
    bool sound = false;
    std::vector<USGroupRec> groups = usDecodeGroupsFile(site.dir().read("groups"), &sound);
    EXPECT_TRUE(sound);
    groups.erase(groups.begin());  // the guests, which the console never sees
    State file{{"groups", GroupsText(groups)}};
    EXPECT_TRUE(OneOf(file, possible)) << "groups holds\n" << Text(file) << Texts(possible);
  }

 private:
  VordaClient* lord_ = nullptr;
  std::vector<PrGrpRec> base_;
};

// The console sets the authenticated users: Lord with its password and Ann with a new one each
// time. Ann must be able to log on with the password the site holds.
class PasswordChanges : public SaveKind {
 public:
  State ReadBack(CrashSite& site, const std::vector<State>&) override {
    lord_ = site.LogOn(CrashSite::kLord, CrashSite::kGate, CrashSite::kLordPassword);
    auto got = lord_ ? site.Ask(*lord_, {{Msg_REAu, ""}}) : std::nullopt;
    const ClMessage* m = got ? Last(*got, Msg_AuLs) : nullptr;
    if (!m) return {{"Lord", "refused"}};
    PrSv_AuthLstRec list;
    PrDecode(m->payload, list);
    State s;
    for (const PrSv_AuthRec& a : list.auths) s[std::string(a.name.view())] = a.password.view();
    if (s.count("Ann")) {
      auto plain = plain_.find(s["Ann"]);
      bool in = plain != plain_.end() && site.LogOn("Ann", CrashSite::kGate, plain->second);
      s["Ann logs on"] = in ? "yes" : "no";
    }
    return s;
  }
  Step Change(CrashSite& site, State& state, int n) override {
    std::string password = "pw" + std::to_string(n);
    plain_[usHashPassword(password)] = password;
    PrCl_AuthLstRec list;
    list.auths.push_back({CStr32(CrashSite::kLord), CStr32(CrashSite::kLordPassword), 1, 2});
    list.auths.push_back({CStr32("Ann"), CStr32(password), 1, 1});
    list.numAuths = 2;
    state["Lord"] = usHashPassword(CrashSite::kLordPassword);
    state["Ann"] = usHashPassword(password);
    state["Ann logs on"] = "yes";
    return {site.Ask(*lord_, {{Msg_AuLs, PrEncode(list)}}).has_value(), false};
  }

 private:
  VordaClient* lord_ = nullptr;
  std::map<std::string, std::string> plain_;  // by hash
};

// Three clients carry standing sanctions; the console sets each record's flags anew.
class BanEdits : public SaveKind {
 public:
  void SetUp(CrashSite& site) override {
    VordaClient* lord = site.LogOn(CrashSite::kLord, CrashSite::kGate, CrashSite::kLordPassword);
    ASSERT_TRUE(lord);
    Requests gags;
    for (int k = 0; k < 3; ++k) {
      VordaClient* victim = site.LogOn("Victim" + std::to_string(k), CrashSite::kGate);
      ASSERT_TRUE(victim);
      PrCl_WsprRec gag;
      gag.users = {victim->self()};
      gag.chat = "'gag";
      gags.emplace_back(Msg_xTlk, PrEncode(gag));
    }
    ASSERT_TRUE(site.Ask(*lord, gags));
  }
  State ReadBack(CrashSite& site, const std::vector<State>&) override {
    lord_ = site.LogOn(CrashSite::kLord, CrashSite::kGate, CrashSite::kLordPassword);
    auto got = lord_ ? site.Ask(*lord_, {{Msg_REBl, ""}}) : std::nullopt;
    const ClMessage* m = got ? Last(*got, Msg_BnLs) : nullptr;
    if (!m) return {{"bans", "not read"}};
    PrSv_BanLstRec list;
    PrDecode(m->payload, list);
    bans_ = list.bans;
    State s;
    for (const PrBanRec& b : bans_) s[std::string(b.name.view())] = std::to_string(b.flags);
    return s;
  }
  Step Change(CrashSite& site, State& state, int n) override {
    PrCl_BanLstRec list{bans_};
    for (std::size_t k = 0; k < list.bans.size(); ++k) {
      list.bans[k].flags = static_cast<std::uint32_t>((n * 5 + k) % 32);
      state[std::string(list.bans[k].name.view())] = std::to_string(list.bans[k].flags);
    }
    return {site.Ask(*lord_, {{Msg_BnLs, PrEncode(list)}}).has_value(), false};
  }

 private:
  VordaClient* lord_ = nullptr;
  std::vector<PrBanRec> bans_;
};

// ---- Props: stored within a second of their data, the index saved whole by a purge ---------

// Prop n's data: 1 to 32 KiB that name it.
std::string PropData(int n) {
  std::string data = "prop " + std::to_string(n) + "\n";
  data.resize(1024 + static_cast<std::size_t>(n) * 7919 % (31 * 1024),
              static_cast<char>('a' + n % 26));
  return data;
}

// The props of the index file, in its order, each checked against its file; "damaged" when
// a counted entry's file is missing or not the data sent.
std::string IndexedProps(const CrashSite& site) {
  std::string bytes = site.dir().read("propcache.idx");
  FileReader r(bytes);
  std::uint32_t count = r.u32();
  if (!r.ok() || bytes.size() < 4 + std::uint64_t{count} * PmPropRec::kSize) return "damaged";
  std::string out;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t at = 4 + i * PmPropRec::kSize;
    PrPropID id;
    std::copy_n(bytes.data() + at, PrPropID::kSize, id.bytes);
    std::string name(bytes.c_str() + at + PmPropRec::kFileName);
    auto n = static_cast<int>(id.word(1));
    if (name.empty() || name.find('/') != std::string::npos ||
        !site.dir().exists("media/props/" + name) ||
        site.dir().read("media/props/" + name) != PropData(n))
      return "damaged: " + name;
    out += std::to_string(n) + " ";
  }
  return out;
}

std::vector<int> PropNumbers(const std::string& text) {
  std::vector<int> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(' ', at);
    out.push_back(std::stoi(text.substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

std::string PropList(const std::set<int>& props) {
  std::string out;
  for (int n : props) out += std::to_string(n) + " ";
  return out;
}

// An ordinary user wears a new prop each time and sends its data when asked. Every seventh
// change in the first quarter second after a start, staff purge the props nobody wears (all
// but the last one); later kills find only props stored since, which the purge did not save.
class PropStores : public SaveKind {
 public:
  int WaitsMs() const override { return 1000; }
  State ReadBack(CrashSite& site, const std::vector<State>& possible) override {
    started_ = Clock::now();
    lord_ = site.LogOn(CrashSite::kLord, CrashSite::kGate, CrashSite::kLordPassword);
    wearer_ = site.LogOn("Wearer", CrashSite::kGate);
    if (!lord_ || !wearer_) return {{"users", "refused"}};
    // Which of the props the site may hold it asks for: those it lacks.
    std::set<int> candidates;
    for (const State& s : possible)
      for (int n : PropNumbers(s.at("props"))) candidates.insert(n);
    std::set<int> held = candidates;
    std::vector<int> all(candidates.begin(), candidates.end());
    for (std::size_t from = 0; from < all.size(); from += 128) {
      PrPropLstRec list;
      for (std::size_t i = from; i < std::min(all.size(), from + 128); ++i)
        list.props.push_back({PropID(1, static_cast<std::uint32_t>(all[i])), 1});
      auto got = site.Ask(*wearer_, {{Msg_Plst, PrEncode(list)}});
      if (!got) return {{"props", "not read"}};
      for (const ClMessage& m : *got)
        if (m.code == Msg_RPrp && m.payload.size() >= PrPropID::kSize) {
          PrPropID id;
          std::copy_n(m.payload.begin(), PrPropID::kSize, id.bytes);
          held.erase(static_cast<int>(id.word(1)));
        }
    }
    // Back to wearing the newest, the one a purge keeps.
    PrPropLstRec worn;
    if (!held.empty())
      worn.props.push_back({PropID(1, static_cast<std::uint32_t>(*held.rbegin())), 1});
    site.Ask(*wearer_, {{Msg_Plst, PrEncode(worn)}});
    return {{"props", PropList(held)}};
  }
  Step Change(CrashSite& site, State& state, int n) override {
    std::vector<int> now = PropNumbers(state["props"]);
    std::set<int> props(now.begin(), now.end());
    if (n % 7 == 0 && Clock::now() - started_ < std::chrono::milliseconds(250)) {
      if (!props.empty()) props = {*props.rbegin()};
      state["props"] = PropList(props);
      return {site.Ask(*lord_, {{Msg_Talk, PrEncodePString("'purgeprops")}}).has_value(), false};
    }
    props.insert(n);
    state["props"] = PropList(props);
    PrPropDescRec desc{PropID(1, static_cast<std::uint32_t>(n)), 1};
    auto got = site.Ask(*wearer_, {{Msg_Plst, PrEncode(PrPropLstRec{{desc}})},
                                   {Msg_PDta, PrEncode(PrCl_PropRec{desc, PropData(n)})}});
    if (got) {
      EXPECT_TRUE(Last(*got, Msg_RPrp)) << "the site did not ask for prop " << n;
    }
    return {got.has_value(), true};
  }
  void CheckFiles(const CrashSite& site, const std::vector<State>& possible) override {
    std::string index = IndexedProps(site);
    std::vector<int> order = PropNumbers(index.starts_with("damaged") ? "" : index);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << index;
    State file{{"props", index.starts_with("damaged") ? index
                                                      : PropList({order.begin(), order.end()})}};
    EXPECT_TRUE(OneOf(file, possible)) << "propcache.idx holds\n" << Text(file) << Texts(possible);
  }

 private:
  VordaClient* lord_ = nullptr;
  VordaClient* wearer_ = nullptr;
  Clock::time_point started_;
};

// ---- Uploads into the media folder ------------------------------------------------------------

constexpr const char* kUpload = "crash.bin";

// Version n of the uploaded file: 1 to 96 KiB that name it.
std::string UploadData(int n) {
  std::string data = "version " + std::to_string(n) + "\n";
  data.resize(data.size() + static_cast<std::size_t>(n) * 104729 % (96 * 1024),
              static_cast<char>('A' + n % 26));
  return data;
}

std::string UploadedVersion(const CrashSite& site) {
  if (!site.dir().exists(std::string("media/") + kUpload)) return "none";
  std::string data = site.dir().read(std::string("media/") + kUpload);
  int n = data.starts_with("version ") ? std::atoi(data.c_str() + 8) : -1;
  return n >= 0 && data == UploadData(n) ? std::to_string(n) : "damaged";
}

// An author uploads a new version of one file, in segments of up to 32 KiB.
class Uploads : public SaveKind {
 public:
  State ReadBack(CrashSite& site, const std::vector<State>&) override {
    lord_ = site.LogOn(CrashSite::kLord, CrashSite::kGate, CrashSite::kLordPassword);
    return {{kUpload, lord_ ? UploadedVersion(site) : "Lord refused"}};
  }
  Step Change(CrashSite& site, State& state, int n) override {
    std::string data = UploadData(n);
    Requests r{{Msg_sUpl, PrEncodeCString(kUpload)}};
    for (std::size_t at = 0; at < data.size(); at += 32 * 1024) {
      PrCl_FileSegmentRec seg;
      seg.fileName = kUpload;
      seg.sequenceNum = static_cast<std::uint32_t>(r.size());
      seg.data = data.substr(at, 32 * 1024);
      seg.lastSeg = at + seg.data.size() == data.size();
      r.emplace_back(Msg_fSeg, PrEncode(seg));
    }
    state[kUpload] = std::to_string(n);
    return {site.Ask(*lord_, r).has_value(), false};
  }
  void CheckFiles(const CrashSite& site, const std::vector<State>& possible) override {
    State file{{kUpload, UploadedVersion(site)}};
    EXPECT_TRUE(OneOf(file, possible)) << Text(file) << Texts(possible);
  }

 private:
  VordaClient* lord_ = nullptr;
};

// ---- The profile page and the live information file -----------------------------------------

// The console renames the site (saved in the configuration and the profile page at once), and
// a visitor comes and goes (the live file follows the population a turn later).
class DirectoryPages : public SaveKind {
 public:
  State ReadBack(CrashSite& site, const std::vector<State>&) override {
    visitor_ = nullptr;
    lord_ = site.LogOn(CrashSite::kLord, CrashSite::kGate, CrashSite::kLordPassword);
    auto got = lord_ ? site.Ask(*lord_, {{Msg_REDI, ""}}) : std::nullopt;
    const ClMessage* m = got ? Last(*got, Msg_DrIn) : nullptr;
    if (!m) return {{"name", "not read"}};
    PrDecode(m->payload, info_);
    names_.insert(std::string(info_.siteName.view()));
    return {{"name", std::string(info_.siteName.view())}};
  }
  Step Change(CrashSite& site, State& state, int n) override {
    if (n % 3 == 0) {
      if (visitor_) {
        visitor_->Close();
        visitor_ = nullptr;
      } else {
        visitor_ = site.LogOn("Visitor", CrashSite::kGate);
      }
      return {site.Ask(*lord_, {}).has_value(), false};
    }
    info_.siteName = "Crash " + std::to_string(n);
    names_.insert(std::string(info_.siteName.view()));
    state["name"] = info_.siteName.view();
    return {site.Ask(*lord_, {{Msg_DrIn, PrEncode(info_)}}).has_value(), false};
  }
  void CheckFiles(const CrashSite& site, const std::vector<State>& possible) override {
    std::string page = site.dir().read("media/index.html");
    std::smatch name;
    EXPECT_TRUE(page.starts_with("<HTML>\r<HEAD>") && page.ends_with("</body></html>") &&
                std::regex_search(page, name, std::regex("<h1>([^<]*)</h1>")))
        << "the profile page is not whole:\n" << page;
    State file{{"name", name.size() > 1 ? name[1].str() : ""}};
    EXPECT_TRUE(OneOf(file, possible))
        << "the profile page names\n" << Text(file) << Texts(possible);
    if (!site.dir().exists("media/live.txt")) return;
    std::string live = site.dir().read("media/live.txt");
    std::smatch line;
    EXPECT_TRUE(std::regex_match(live, line, std::regex(",([0-9]+),\"([^\"]*)\"\n")) &&
                std::stoi(line[1].str()) <= 3 && names_.count(line[2].str()))
        << "the live file is not whole: " << live;
  }

 private:
  VordaClient* lord_ = nullptr;
  VordaClient* visitor_ = nullptr;
  PrSv_DirInfoRec info_;
  std::set<std::string> names_;  // every name the site had
};

// ---- Every file, after every kill -------------------------------------------------------------

// Each site file there is whole, as its reader takes it.
void ExpectSiteFilesWhole(const CrashSite& site) {
  const TempDir& d = site.dir();
  EXPECT_FALSE(ConfigFileState(site).count("file")) << "vorda.conf:\n" << d.read("vorda.conf");
  if (d.exists("groups")) {
    bool sound = false;
    usDecodeGroupsFile(d.read("groups"), &sound);
    EXPECT_TRUE(sound) << "groups is damaged";
  }
  if (d.exists("passwds")) {
    EXPECT_EQ(d.read("passwds").size() % USAuthUsersRec::kSize, 0u) << "passwds is cut short";
  }
  if (d.exists("banlist")) {
    EXPECT_EQ(d.read("banlist").size() % USBanRec::kSize, 0u) << "banlist is cut short";
  }
  if (d.exists("propcache.idx")) {
    EXPECT_FALSE(IndexedProps(site).starts_with("damaged")) << IndexedProps(site);
  }
  EXPECT_NE(UploadedVersion(site), "damaged");
}

// What a start must not find: a file kept as damaged, a line saying one was, or a temporary
// file of a server that is gone.
void ExpectCleanStart(const CrashSite& site) {
  std::string log = site.Log();
  for (const char* damage : {"Damaged", "unreadable", "could not be read", "shorter than its count",
                             "Prop cache entry"})
    EXPECT_EQ(log.find(damage), std::string::npos) << log;
  const std::regex temporary(R"(.*\.tmp([0-9]+)|\.upload\.([0-9]+)\.[0-9]+)");
  for (const auto& e : fs::recursive_directory_iterator(site.dir().path())) {
    std::string name = e.path().filename().string();
    std::smatch m;
    EXPECT_EQ(name.find(".bad"), std::string::npos) << name;
    if (std::regex_match(name, m, temporary)) {
      EXPECT_EQ(std::stol(m[1].matched ? m[1].str() : m[2].str()), site.pid())
          << "left behind: " << e.path();
    }
  }
}

struct KindRow {
  const char* name;
  std::function<std::unique_ptr<SaveKind>()> make;
};
void PrintTo(const KindRow& row, std::ostream* os) { *os << row.name; }

class Crash : public ::testing::TestWithParam<KindRow> {};

TEST_P(Crash, EveryKillLeavesWholeFilesAndTheSavedState) {
  std::uint64_t seed = EnvNumber("VORDAD_CRASH_SEED", std::random_device{}());
  auto rounds = static_cast<int>(EnvNumber("VORDAD_CRASH_ROUNDS", kRounds));
  SCOPED_TRACE("seed " + std::to_string(seed) + " (VORDAD_CRASH_SEED replays its choices)");
  std::mt19937_64 random(seed);
  std::unique_ptr<SaveKind> kind = GetParam().make();
  CrashSite site;
  ASSERT_TRUE(site.Start()) << site.Log();
  kind->SetUp(site);
  if (HasFatalFailure()) return;
  State state = kind->ReadBack(site, {});
  int n = 0;
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1));
    // Most kills come within a quarter second; every twelfth, for a kind whose saves wait,
    // a quarter second and the wait it promises later, so the changes of that quarter second
    // must be on disk.
    int waits = kind->WaitsMs();
    auto ms = std::uniform_int_distribution<int>(1, 250)(random);
    if (waits > 0 && round % 12 == 11) ms += 250 + waits + kSlackMs;
    std::vector<State> history{state};
    std::vector<Clock::time_point> answered{Clock::time_point::min()};
    std::vector<bool> waited{false};
    site.KillAfter(std::chrono::milliseconds(ms));
    for (;;) {
      Step step = kind->Change(site, state, ++n);
      history.push_back(state);
      if (!step.answered) break;
      answered.push_back(Clock::now());
      waited.push_back(step.waits);
    }
    Clock::time_point killed = site.Reap();
    // The disk holds the state of the last change promised to be there, or a later one.
    std::size_t promised = 0;
    for (std::size_t k = 1; k < answered.size(); ++k)
      if (!waited[k] || answered[k] + std::chrono::milliseconds(waits + kSlackMs) <= killed)
        promised = k;
    std::vector<State> possible(history.begin() + static_cast<long>(promised), history.end());
    ExpectSiteFilesWhole(site);
    kind->CheckFiles(site, possible);
    ASSERT_TRUE(site.Start()) << site.Log();
    ExpectCleanStart(site);
    state = kind->ReadBack(site, possible);
    EXPECT_TRUE(OneOf(state, possible)) << "after " << history.size() - 1 << " changes, "
                                        << answered.size() - 1 << " answered, the site holds\n"
                                        << Text(state) << Texts(possible);
  }
}

template <class Kind>
KindRow Row(const char* name) {
  return {name, [] { return std::make_unique<Kind>(); }};
}

INSTANTIATE_TEST_SUITE_P(Saves, Crash,
                         ::testing::Values(Row<StaffEdits>("Configuration"),
                                           Row<WalkerMoves>("LoosePropsOfOrdinaryUsers"),
                                           Row<GroupEdits>("Groups"),
                                           Row<PasswordChanges>("Passwords"),
                                           Row<BanEdits>("Bans"), Row<PropStores>("Props"),
                                           Row<Uploads>("Uploads"),
                                           Row<DirectoryPages>("ProfileAndLiveFile")),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
