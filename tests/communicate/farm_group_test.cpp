// The master object's group without a daemon, over a fake of the group
// operations (fake_group.h): where members go on hosts of every size and
// load, the error before anything is spawned when the daemons cannot take
// them, the spawn spread by the daemon and what it left asked of each host,
// the task-id list in blocks that fit a worker's 257 slots, and a farm of
// more than 257 members opened and stopped. What needs PVM itself is in farm_object_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "communicate/farm.h"
#include "fake_group.h"
#include "farm_group.h"
#include "lifecycle.h"

namespace {

using namespace communicate;
using namespace communicate::detail;
using test_support::fake_group;

const std::string own = fake_group::own_name();

fake_group vm_of(std::vector<fake_group::host> hosts) {
  fake_group g;
  g.vm = std::move(hosts);
  return g;
}

std::vector<std::string> names(const member_placement& p) {
  std::vector<std::string> out;
  for (const auto& h : p.hosts) out.emplace_back(h.name.trimmed());
  return out;
}

struct placement_case {
  const char* what;
  std::vector<fake_group::host> hosts;
  std::int32_t n;
  std::vector<std::string> order;      // hosts from the own one on
  std::vector<std::int32_t> count;     // members per host, in that order
};

TEST(MemberPlacement, OwnHostFirstThenEveryHostInTurnPassingOverFullDaemons) {
  const std::vector<placement_case> cases{
      {"one host", {{own}}, 48, {own}, {48}},
      {"three hosts, the own one second", {{"h1"}, {own}, {"h2"}}, 10, {own, "h2", "h1"}, {4, 3, 3}},
      {"eight hosts, 1024 members",
       {{"h1"}, {"h2"}, {own}, {"h3"}, {"h4"}, {"h5"}, {"h6"}, {"h7"}},
       1024,
       {own, "h3", "h4", "h5", "h6", "h7", "h1", "h2"},
       {128, 128, 128, 128, 128, 128, 128, 128}},
      {"a daemon with 490 tasks takes 6 more", {{own, 490}, {"h1"}}, 20, {own, "h1"}, {6, 14}},
      {"a host of exactly 496", {{own}}, 496, {own}, {496}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_group g = vm_of(c.hosts);
    const member_placement p = place_members(g, c.n);
    EXPECT_EQ(names(p), c.order);
    EXPECT_EQ(p.count, c.count);
    ASSERT_EQ(p.host_of.size(), std::size_t(c.n));
    // While every host has room, member k is on the k-th host of the turn.
    if (c.hosts[0].running == 0) {
      for (std::int32_t k = 0; k < c.n; ++k)
        ASSERT_EQ(p.host_of[std::size_t(k)], k % std::int32_t(c.order.size())) << "member " << k;
    }
  }
}

TEST(MemberPlacement, MoreThanTheDaemonsCanServeIsRefusedBeforeAnySpawn) {
  struct refused {
    const char* what;
    std::vector<fake_group::host> hosts;
    std::int32_t n;
    std::string says;
  };
  const std::vector<refused> cases{
      {"1024 on one host", {{own}}, 1024, "workers=1024: the virtual machine's 1 host can start only 496 more tasks (" + own + " 496)"},
      {"one task running already", {{own, 1}}, 496, "can start only 495 more tasks"},
      {"two hosts, one full", {{own, 496}, {"h1", 400}}, 97, "2 hosts can start only 96 more tasks (" + own + " 0, h1 96)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_group g = vm_of(c.hosts);
    try {
      place_members(g, c.n);
      FAIL() << "no farm_error";
    } catch (const farm_error& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find(c.says), std::string::npos) << m;
      EXPECT_NE(m.find("a PVM daemon serves at most 496 tasks"), std::string::npos) << m;
      EXPECT_NE(m.find("Nothing was spawned"), std::string::npos) << m;
    }
    EXPECT_TRUE(g.calls.empty());
  }
}

// On several hosts with room for an even share each, one request without a
// host that the daemon spreads; what it did not start well is asked of the
// hosts one by one. Every member ends up with a task of its own, no host
// past its room.
TEST(MemberSpawn, SideBySideThenByHostForWhatTheSpreadLeft) {
  struct spread_case {
    const char* what;
    std::vector<fake_group::host> hosts;
    std::vector<std::size_t> spread_to;   // the daemon's choice (empty: even)
    std::int32_t n;
    std::vector<std::string> calls;       // the kills counted, not listed
    std::size_t kills;
    std::int32_t off_their_host;          // members not on the host planned
    std::vector<fake_group::host> added{};  // hosts added after the plan was made
  };
  const std::vector<spread_case> cases{
      {"an even spread, each request within every host's room",
       {{"h1"}, {own}, {"h2"}, {"h3"}}, {}, 1024,
       {"spawn w * 496", "spawn w * 372", "spawn w * 156"}, 0, 0},
      {"an even spread, some hosts one short", {{"h1"}, {own}, {"h2"}, {"h3"}}, {}, 1022,
       {"spawn w * 496", "spawn w * 372", "spawn w * 154"}, 0, 1},
      {"all on one host, which has room", {{own}, {"h1"}, {"h2"}}, {1}, 12, {"spawn w * 12"}, 0, 8},
      {"all on one host up to its room, the rest asked of the other host",
       {{own, 480}, {"h1", 480}}, {0}, 20, {"spawn w * 16", "spawn w h1 4"}, 0, 6},
      {"a host added since the plan: its tasks ended and asked again", {{own}, {"h1"}}, {0, 1, 2},
       6, {"spawn w * 6", "spawn w " + own + " 1", "spawn w h1 1"}, 2, 0, {{"h2"}}},
      {"a host short of room: by host alone", {{"h1"}, {own, 300}, {"h2"}}, {}, 600,
       {"spawn w " + own + " 196", "spawn w h2 202", "spawn w h1 202"}, 0, 0},
      {"one host: by host", {{own}}, {}, 48, {"spawn w " + own + " 48"}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_group g = vm_of(c.hosts);
    g.spread_to = c.spread_to;
    const member_placement p = place_members(g, c.n);
    g.vm.insert(g.vm.end(), c.added.begin(), c.added.end());
    const std::vector<std::int32_t> ids = spawn_members(g, "w", p);
    std::vector<std::string> calls;
    std::size_t kills = 0;
    for (const std::string& call : g.calls) {
      if (call.rfind("kill ", 0) == 0)
        ++kills;
      else
        calls.push_back(call);
    }
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(kills, c.kills);
    ASSERT_EQ(ids.size(), std::size_t(c.n));
    EXPECT_EQ(std::set<std::int32_t>(ids.begin(), ids.end()).size(), ids.size());
    std::int32_t off = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      ASSERT_TRUE(g.where.count(ids[k])) << "member " << k << " has no running task";
      off += g.host_of(ids[k]) != p.hosts[std::size_t(p.host_of[k])].dtid;
    }
    EXPECT_EQ(off, c.off_their_host);
    EXPECT_EQ(g.where.size(), std::size_t(c.n)) << "tasks beside the members'";
    for (std::size_t h = 0; h < c.hosts.size(); ++h)
      EXPECT_LE(g.tasks_on(fake_group::dtid(h)), max_tasks_per_daemon) << c.hosts[h].name;
  }
}

TEST(MemberSpawn, AFailedHostKillsEveryTaskStartedAndNamesTheFirstFailure) {
  fake_group g = vm_of({{own}, {"h1", 0, -7}, {"h2"}});
  try {
    spawn_members(g, "w", place_members(g, 7));
    FAIL() << "no farm_error";
  } catch (const farm_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "spawning w failed for 2 of 7 workers (the first on host h1: no such file on that "
              "host's path (ep=)); the workers started were killed");
  }
  std::sort(g.killed.begin(), g.killed.end());
  std::sort(g.started.begin(), g.started.end());
  EXPECT_EQ(g.killed, g.started);
  EXPECT_EQ(g.killed.size(), 5u);
}

TEST(MemberLists, OneMulticastUpTo257MembersThenABlockOf257Each) {
  struct list_case {
    std::int32_t n;
    std::vector<std::size_t> blocks;
  };
  for (const list_case& c : std::vector<list_case>{{1, {1}}, {257, {257}}, {258, {257, 1}},
                                                   {1024, {257, 257, 257, 253}}}) {
    SCOPED_TRACE(c.n);
    std::vector<std::int32_t> members(std::size_t(c.n));
    for (std::size_t k = 0; k < members.size(); ++k) members[k] = std::int32_t(1000 + k);
    fake_group g;
    send_member_lists(g, members, 1);
    std::vector<std::string> want;
    std::size_t first = 0;
    for (const std::size_t b : c.blocks) {
      want.push_back("list " + std::to_string(1000 + first) + ".." +
                     std::to_string(1000 + first + b - 1) + " (" + std::to_string(b) + ") to " +
                     std::to_string(b) + " tag 1");
      first += b;
    }
    EXPECT_EQ(g.calls, want);
    // A replacement is told its own block, in which its index is k mod 257.
    for (std::int32_t k = 0; k < c.n; k += 97) {
      const auto block = list_block(members, k);
      ASSERT_LT(std::size_t(k % 257), block.size());
      EXPECT_EQ(block[std::size_t(k % 257)], members[std::size_t(k)]);
    }
  }
}

// The master object over the fake: 600 members on four hosts, opened,
// listed in blocks and stopped, each member told once.
class FarmOnFakeGroup : public ::testing::Test {
 protected:
  fake_group g = vm_of({{own}, {"h1"}, {"h2"}, {"h3"}});
  void SetUp() override { use_group_ops(&g); }
  void TearDown() override { use_group_ops(nullptr); }
  static farm_options options(std::int32_t n) {
    farm_options o;
    o.program = "w";
    o.workers = n;
    o.settings.end_with_master = false;   // its watcher is a PVM task
    return o;
  }
};

TEST_F(FarmOnFakeGroup, OpensAndStopsAFarmOf600Members) {
  {
    farm f(options(600));
    EXPECT_EQ(f.workers(), 600);
    EXPECT_EQ(f.live(), 600);
    EXPECT_EQ(g.calls.size(), 2u + 3u);
    EXPECT_EQ(g.calls[0], "spawn w * 496");
    EXPECT_EQ(g.calls[2].substr(0, 5), "list ");
    f.stop();
    EXPECT_TRUE(f.stopped());
  }
  ASSERT_EQ(g.stopped.size(), 600u);
  std::vector<std::int32_t> all;
  for (const auto& [tid, at] : g.where) all.push_back(tid);
  std::sort(g.stopped.begin(), g.stopped.end());
  EXPECT_EQ(g.stopped, all);
  EXPECT_TRUE(g.killed.empty());
}

TEST_F(FarmOnFakeGroup, ARequestTheDaemonsCannotTakeIsRefusedAndTheProcessGoesOn) {
  EXPECT_THROW(farm(options(4 * 496 + 1)), farm_error);
  EXPECT_TRUE(g.calls.empty());
  g.vm[2].refuse_code = -7;
  EXPECT_THROW(farm(options(8)), farm_error);
  EXPECT_EQ(g.killed.size(), 6u);
  g.vm[2].refuse_code = 0;
  farm f(options(1900));
  EXPECT_EQ(f.workers(), 1900);
}

}  // namespace
