// The worker pool, its size from the control group, and the callback table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/callbacks.h"
#include "bridge/cpu_count.h"
#include "bridge/shared_state.h"
#include "bridge/worker_pool.h"
#include "wire/heap_bytes.h"

namespace velmo::bridge {
namespace {

TEST(WorkerPool, JobsStartInQueueOrder) {
  std::vector<int> order;
  std::mutex mutex;
  {
    // A single worker runs jobs one at a time, so the recorded order is exactly the order in which
    // they left the queue.
    WorkerPool pool(1);
    for (int i = 0; i < 100; i++) {
      pool.Submit([&, i] {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(i);
      });
    }
  }  // the destructor lets the queue drain
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; i++) {
    EXPECT_EQ(order[i], i);
  }
}

// The five throwing jobs run first. If a thrown job took its worker down without a successor,
// fewer than two workers would remain. The two latch jobs below each wait for the other in
// arrive_and_wait, so they would then block forever.
TEST(WorkerPool, AWorkerWhoseJobThrowsIsReplaced) {
  // Declared before the pool, whose destructor waits for the jobs using them.
  std::latch both_running(2);
  std::latch done(2);
  WorkerPool pool(2);
  ASSERT_EQ(pool.num_workers(), 2u);
  for (int i = 0; i < 5; i++) {
    pool.Submit([] { throw std::runtime_error("job failed"); });
  }
  // Two jobs that can only finish while both run at once: the pool still
  // has two workers.
  for (int i = 0; i < 2; i++) {
    pool.Submit([&] {
      both_running.arrive_and_wait();
      done.count_down();
    });
  }
  done.wait();
  // A replaced worker starts its successor before it leaves; the count
  // settles back at two.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls with a 60-second limit, because the replacements may still be starting or leaving after
  // done.wait returns.
  while (pool.live_workers() != 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(pool.live_workers(), 2u);
}

// Each job increments only its own slot k = p * 5000 + j; for example, producer 2's job 7 owns
// slot 10007. A lost job leaves its slot at 0 and a job run twice leaves 2.
TEST(WorkerPool, ManyProducersEveryJobRunsOnce) {
  constexpr int kProducers = 4;
  constexpr int kJobsEach = 5000;
  std::vector<std::atomic<int>> runs(kProducers * kJobsEach);
  {
    WorkerPool pool(3);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; p++) {
      producers.emplace_back([&, p] {
        for (int j = 0; j < kJobsEach; j++) {
          pool.Submit([&runs, k = p * kJobsEach + j] { runs[k]++; });
        }
      });
    }
    // The producers are joined inside the pool's scope, so every Submit happens before the
    // destructor drains the queue.
    for (auto& t : producers) {
      t.join();
    }
  }
  for (const auto& r : runs) {
    ASSERT_EQ(r.load(), 1);
  }
}

// ---- Pool size from the control group.

class CgroupTree : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX in place, which is why the pattern is a writable array that root_
  // is then taken from.
  void SetUp() override {
    char pattern[] = "/tmp/velmo-cgroup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Creates parent directories as needed, so /proc and /sys files can be laid out at nested paths
  // under root_.
  void Write(const std::string& path, const std::string& text) {
    std::filesystem::path full = root_ / path;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full) << text;
  }

  std::filesystem::path root_;
};

// A quota of 150000 over a period of 100000 is 1.5 CPUs, which rounds up to 2. The parent's
// 100000/100000 is 1, and the smaller limit is returned.
TEST_F(CgroupTree, Version2QuotaRoundsUp) {
  Write("proc/self/cgroup", "0::/app.slice/velmo\n");
  Write("proc/self/mountinfo",
        "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n");
  Write("sys/fs/cgroup/app.slice/velmo/cpu.max", "150000 100000\n");
  EXPECT_EQ(CgroupCpuLimit(root_.string()), 2u);
  // A tighter quota above the group wins.
  Write("sys/fs/cgroup/app.slice/cpu.max", "100000 100000\n");
  EXPECT_EQ(CgroupCpuLimit(root_.string()), 1u);
}

TEST_F(CgroupTree, Version2WithoutQuota) {
  Write("proc/self/cgroup", "0::/\n");
  Write("proc/self/mountinfo",
        "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n");
  Write("sys/fs/cgroup/cpu.max", "max 100000\n");
  // A quota of "max" means no limit, so nullopt is returned rather than a count.
  EXPECT_EQ(CgroupCpuLimit(root_.string()), std::nullopt);
}

TEST_F(CgroupTree, Version1QuotaAndPeriod) {
  // Only the cpu,cpuacct line names the group whose files are read. 250000/100000 is 2.5, which
  // rounds up to 3, and a quota of -1 means no limit.
  Write("proc/self/cgroup", "4:memory:/x\n3:cpu,cpuacct:/docker/abc\n0::/\n");
  Write("proc/self/mountinfo",
        "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup "
        "rw,cpu,cpuacct\n"
        "42 32 0:39 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n");
  Write("sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "250000\n");
  Write("sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(CgroupCpuLimit(root_.string()), 3u);
  Write("sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "-1\n");
  EXPECT_EQ(CgroupCpuLimit(root_.string()), std::nullopt);
}

TEST_F(CgroupTree, Version1MountedAtTheGroupItself) {
  // Inside a container the group's own directory is mounted as the root.
  Write("proc/self/cgroup", "3:cpu:/docker/abc\n");
  // The mount's root field /docker/abc is already the group's path, so the quota files lie
  // directly under the mount point. 50000/100000 is 0.5, which rounds up to 1.
  Write(
      "proc/self/mountinfo",
      "33 32 0:30 /docker/abc /sys/fs/cgroup/cpu ro - cgroup cgroup rw,cpu\n");
  Write("sys/fs/cgroup/cpu/cpu.cfs_quota_us", "50000\n");
  Write("sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(CgroupCpuLimit(root_.string()), 1u);
}

TEST_F(CgroupTree, NothingReadableMeansNoLimit) {
  // First with an empty tree, then with an unparsable cpu.max: neither gives a limit.
  EXPECT_EQ(CgroupCpuLimit(root_.string()), std::nullopt);
  Write("proc/self/cgroup", "0::/\n");
  Write("proc/self/mountinfo",
        "30 23 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n");
  Write("sys/fs/cgroup/cpu.max", "garbage\n");
  EXPECT_EQ(CgroupCpuLimit(root_.string()), std::nullopt);
}

TEST(AvailableProcessors, AtLeastOne) {
  EXPECT_GE(AvailableProcessors(), 1u);
}

// ---- The pending-callback table.

Arguments Buffer(std::initializer_list<uint8_t> bytes) {
  // Capacity and data length are both n. The returned Arguments takes over the buffer.
  uint8_t* data = wire::AllocateZeroed(bytes.size());
  std::copy(bytes.begin(), bytes.end(), data);
  int32_t n = static_cast<int32_t>(bytes.size());
  return Arguments(data, n, n);
}

TEST(CallbackTable, DeliversToTheWaiterOnce) {
  CallbackTable table;
  // Register creates the entry before any delivery can look for it. Deliver then runs on another
  // thread while Wait blocks for the buffer.
  auto waiter = table.Register(5);
  std::thread deliverer([&] { table.Deliver(5, Buffer({7, 0, 0, 0})); });
  Arguments result = waiter->Wait();
  deliverer.join();
  result.CheckLengths();
  uint32_t v = 0;
  // The bytes 7 0 0 0 read as a little-endian 32-bit value give 7. Finish then confirms that the
  // four bytes were read exactly.
  ASSERT_TRUE(result.reader().ReadU32(&v));
  EXPECT_EQ(v, 7u);
  result.Finish();
  EXPECT_EQ(table.size(), 0u);
  // A second delivery for the same id finds no entry; the buffer is released.
  table.Deliver(5, Buffer({1}));
}

TEST(CallbackTable, WaiterGoneIsReportedLikeAFailedPost) {
  CallbackTable table;
  // The waiter returned here is discarded at once. Delivery to 7 therefore finds an entry with no
  // waiter and prints the message, while id 8 was never registered and prints nothing.
  table.Register(7);  // dropped at once
  ::testing::internal::CaptureStdout();
  table.Deliver(7, Buffer({1, 2}));
  table.Deliver(8, Buffer({1}));  // no entry: silent
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Error in dart_fn_handle_output when sending message for call_id "
            "7: the waiting call has gone away\n");
}

}  // namespace
}  // namespace velmo::bridge
