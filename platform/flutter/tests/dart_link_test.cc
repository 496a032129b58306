// Framing of the socket relay to an out-of-process Dart side.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "../src/dart_link.h"

namespace {

using fl_standin::DartLink;
using fl_standin::EncodeFrame;
using fl_standin::Frame;
using fl_standin::FrameKind;
using fl_standin::TakeFrames;

struct Collected {
  std::vector<Frame> frames;
  std::vector<std::string> malformed;
  bool Take(std::vector<uint8_t>* buffer) {
    // Takes every whole frame from the front of the buffer, collecting frames and malformed
    // reasons; it returns false when the stream cannot go on.
    return TakeFrames(
        buffer, [&](Frame f) { frames.push_back(std::move(f)); },
        [&](const std::string& why) { malformed.push_back(why); });
  }
};

TEST(DartLinkTest, FramesSurviveArbitrarySplits) {
  std::vector<uint8_t> stream;
  EncodeFrame({FrameKind::kCall, 7, "chan/a", {1, 2, 3}}, &stream);
  EncodeFrame({FrameKind::kReply, 9, "", {}}, &stream);
  // The length field counts the bytes after itself: 1 kind + 4 id + 2 name length + 6 name = 13,
  // plus 3 payload bytes, gives 16.
  EXPECT_EQ(
      std::vector<uint8_t>(stream.begin(), stream.begin() + 13),
      (std::vector<uint8_t>{13 + 3, 0, 0, 0, 1, 7, 0, 0, 0, 6, 0, 'c', 'h'}));
  // Cut runs from 0 to the full size inclusive, so the split falls before, inside and after each
  // of the two frames.
  for (size_t cut = 0; cut <= stream.size(); cut++) {
    SCOPED_TRACE(cut);
    Collected c;
    std::vector<uint8_t> buffer(stream.begin(), stream.begin() + cut);
    ASSERT_TRUE(c.Take(&buffer));
    buffer.insert(buffer.end(), stream.begin() + cut, stream.end());
    // Bytes left over after the first Take must be kept in the buffer and completed by the second.
    ASSERT_TRUE(c.Take(&buffer));
    ASSERT_EQ(c.frames.size(), 2u);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(c.frames[0].name, "chan/a");
    EXPECT_EQ(c.frames[0].id, 7u);
    EXPECT_EQ(c.frames[0].payload, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(c.frames[1].kind, FrameKind::kReply);
    EXPECT_TRUE(c.malformed.empty());
  }
}

TEST(DartLinkTest, MalformedFramesAreSkippedAndReadingGoesOn) {
  std::vector<uint8_t> buffer = {
      3, 0, 0, 0, 1,  0, 0,                   // shorter than a header
      7, 0, 0, 0, 99, 0, 0, 0, 0, 0, 0,       // unknown kind
      8, 0, 0, 0, 1,  0, 0, 0, 0, 9, 0, 'x',  // name runs past the frame
  };
  EncodeFrame({FrameKind::kCall, 1, "ok", {}}, &buffer);
  Collected c;
  // Each bad frame is reported and skipped by its own length, so the good frame after them is
  // still read.
  EXPECT_TRUE(c.Take(&buffer));
  EXPECT_EQ(c.malformed.size(), 3u);
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(c.frames[0].name, "ok");
}

TEST(DartLinkTest, AnOversizedLengthEndsTheStream) {
  std::vector<uint8_t> buffer = {0xff, 0xff, 0xff, 0xff, 1, 2, 3};
  Collected c;
  // A length this large cannot be skipped, so reading stops and one malformed report is made.
  EXPECT_FALSE(c.Take(&buffer));
  EXPECT_EQ(c.malformed.size(), 1u);
}

// Discards incoming frames; only the outgoing side is checked.
struct IgnoreFrames : DartLink::Delegate {
  void OnFrames(std::vector<Frame>, bool) override {}
};

// The main loop is the only reader of the socket, so a send must not wait
// for the other side to read: far more than the socket holds is queued at
// once, and goes out whole and in order as the other side reads.
TEST(DartLinkTest, SendsNeverBlockAndFramesLeaveWholeInOrder) {
  g_autofree gchar* dir = g_dir_make_tmp("dart-link-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  g_autofree gchar* path = g_build_filename(dir, "socket", nullptr);
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Guards the strcpy below: the path and its NUL must fit in sun_path.
  ASSERT_LT(strlen(path), sizeof(address.sun_path));
  strcpy(address.sun_path, path);
  ASSERT_EQ(
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
      0);
  ASSERT_EQ(listen(listener, 1), 0);
  IgnoreFrames delegate;
  // Connect completes before accept because listen leaves room for one pending connection.
  std::unique_ptr<DartLink> link = DartLink::Connect(path, &delegate);
  ASSERT_NE(link, nullptr);
  int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);

  constexpr uint32_t kFrames = 64;
  // 64 frames of 256 KiB each, about 16 MiB in all, all queued before the peer reads anything.
  constexpr size_t kPayload = 256 << 10;
  std::vector<uint8_t> expected;
  for (uint32_t i = 0; i < kFrames; i++) {
    Frame frame{FrameKind::kCall, i, "c",
                std::vector<uint8_t>(kPayload, static_cast<uint8_t>(i))};
    EncodeFrame(frame, &expected);
    ASSERT_TRUE(link->Send(frame));
  }

  std::vector<uint8_t> received;
  std::atomic<bool> done{false};
  // The peer reads on its own thread with blocking reads, while the main thread turns the main
  // loop so the link can write out its queue.
  std::thread reader([&] {
    std::vector<uint8_t> chunk(65536);
    // Ends once every expected byte is in, or on end of stream or a read error.
    while (received.size() < expected.size()) {
      ssize_t n = read(peer, chunk.data(), chunk.size());
      if (n <= 0) {
        break;
      }
      received.insert(received.end(), chunk.begin(), chunk.begin() + n);
    }
    done = true;
  });
  while (!done) {
    // Non-blocking iteration; it sleeps 1 ms only when nothing was ready, to avoid spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) {
      g_usleep(1000);
    }
  }
  reader.join();
  // A byte-for-byte comparison, so any torn, reordered or missing frame fails.
  EXPECT_TRUE(received == expected);

  // The link goes first, before the peer and listener are closed and the socket file and directory
  // removed.
  link.reset();
  close(peer);
  close(listener);
  unlink(path);
  rmdir(dir);
}

}  // namespace
