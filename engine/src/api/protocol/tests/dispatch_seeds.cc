// Writes inputs for the dispatch fuzzer (operation byte, slack byte, then
// the argument bytes) from two devices talking through the C entry points:
// the set-up call, and encrypt and decrypt calls, one of each for every
// post-quantum exchange state the calling device is in. Merged into the
// fuzzer's kept corpus by scripts/refresh_fuzz_corpora.py.
//
//   velmo_dispatch_seeds <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "api/protocol/tests/dart_side.h"
#include "protocol/pq/tests/conversation.h"

namespace {

using velmo::api::testing::DartSide;
namespace api = velmo::api;

std::string PqStateOf(const DartSide& device, const api::PeerAddress& peer) {
  if (device.sessions.count(peer) == 0) {
    return "none";
  }
  const auto state = device.Session(peer).current_session->pq_ratchet_state;
  if (state.empty()) {
    return "empty";
  }
  return std::string(velmo::pq::StateName(velmo::pq::testing::InnerOf(state)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  int written = 0;
  std::set<std::string> seen;
  auto write = [&](const std::string& kind, int32_t op, const auto&... args) {
    if (!seen.insert(std::to_string(op) + "/" + kind).second) {
      return;
    }
    velmo::wire::ByteWriter w;
    (velmo::wire::Write(w, args), ...);
    std::ofstream out(dir / ("conversation-" + std::to_string(written++)),
                      std::ios::binary);
    out.put(static_cast<char>(op));
    out.put(0);  // no slack
    out.write(reinterpret_cast<const char*>(w.view().data()),
              static_cast<std::streamsize>(w.view().size()));
  };

  DartSide alice({"alice", 1}, std::nullopt, 1);
  DartSide bob({"bob", 2}, std::nullopt, 1);
  const api::PreKeyBundle bundle = bob.Bundle(true, true);
  write("set-up", DartSide::kProcessBundle, alice.Snapshot(), bob.address(),
        bundle);
  if (alice.ProcessBundle(bob.address(), bundle).action != 0) {
    return 1;
  }
  const velmo::crypto::Bytes text = {'s', 'o', 'm', 'e', ' ',
                                     't', 'e', 'x', 't'};
  // Turns of two and one; about 90 messages make an epoch, and three pass
  // every exchange state on both sides.
  auto talk = [&](DartSide& from, DartSide& to) {
    write(PqStateOf(from, to.address()), DartSide::kEncrypt, from.Snapshot(),
          to.address(), text);
    const auto sent = from.Encrypt(to.address(), text);
    if (sent.action != 0) {
      return false;
    }
    write(PqStateOf(to, from.address()), DartSide::kDecrypt, to.Snapshot(),
          from.address(), sent.value.kind, sent.value.ciphertext);
    return to.Decrypt(from.address(), sent.value.kind, sent.value.ciphertext)
               .action == 0;
  };
  for (int round = 0; round < 150; round++) {
    if (!talk(alice, bob) || !talk(alice, bob) || !talk(bob, alice)) {
      std::fprintf(stderr, "the conversation failed\n");
      return 1;
    }
  }
  std::printf("%d seeds\n", written);
  return 0;
}
