// Writes the decryption fuzzer's seeds into the folder given: every message
// of the fixture's conversation in the mode that reads it, Bob's session
// record, and from a longer conversation Bob's record with the message he
// got next, once for every post-quantum exchange state he met it in.
#include <fstream>
#include <set>
#include <string>

#include "api/protocol/fuzz/session_fixture.h"
#include "protocol/pq/message.h"
#include "protocol/pq/tests/conversation.h"
#include "protocol/records.h"

namespace {

namespace api = velmo::api;
namespace proto = velmo::proto;
using velmo::crypto::ByteView;

// Two parties in turns (two messages from Alice, one from Bob), every
// message delivered; `visit` sees Bob's record before each of Alice's
// messages reaches him.
template <class Visit>
void LongConversation(int rounds, Visit visit) {
  api::testing::StepParty alice({"alice", 1}, 11, 1100);
  api::testing::StepParty bob({"bob", 2}, 12, 1200);
  velmo::crypto::SeededRng rng(17);
  const api::StepContext context{rng, 1767225600};
  const uint8_t text[] = "a message of some length";
  static_cast<void>(api::InitiateSession(
      alice.stores, bob.address,
      api::CheckBundle(bob.Bundle(true, true)).value(), context));
  auto deliver = [&](api::testing::StepParty& to,
                     const api::testing::StepParty& from,
                     const api::EncryptedMessage& m) {
    if (m.kind == api::SignalMessageKind::PreKey) {
      api::DecryptPreKeyMessage(to.stores, from.address, m.bytes, context)
          .value();
    } else {
      api::DecryptOrdinary(to.stores, from.address, m.bytes, context).value();
    }
  };
  for (int round = 0; round < rounds; round++) {
    for (int i = 0; i < 2; i++) {
      const api::EncryptedMessage m =
          api::EncryptFor(alice.stores, bob.address, text, context).value();
      if (m.kind == api::SignalMessageKind::Whisper) {
        visit(bob.stores.sessions.at(alice.address), m.bytes);
      }
      deliver(bob, alice, m);
    }
    deliver(alice, bob,
            api::EncryptFor(bob.stores, alice.address, text, context).value());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  using api::fuzz::Mode;
  const std::string dir = argv[1];
  const api::fuzz::Fixture f = api::fuzz::MakeFixture();
  int n = 0;
  auto write = [&](Mode mode, ByteView prefix, ByteView bytes) {
    std::ofstream out(dir + "/seed_" + std::to_string(n++), std::ios::binary);
    out.put(static_cast<char>(mode));
    out.write(reinterpret_cast<const char*>(prefix.data()),
              static_cast<std::streamsize>(prefix.size()));
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  };
  write(Mode::kFirstPreKey, {}, f.messages.front().bytes);
  write(Mode::kPreKey, {}, f.messages.front().bytes);
  for (size_t i = 1; i < f.messages.size(); i++) {
    write(Mode::kOrdinary, {}, f.messages[i].bytes);
  }
  write(Mode::kSessionRecord, {},
        proto::Encode(f.established_bob.sessions.at(f.alice_address)));

  // About 90 messages make an epoch in these turns; three epochs pass every
  // exchange state on both sides.
  std::set<std::string> seen;
  LongConversation(150, [&](const proto::RecordStructure& record,
                            ByteView message) {
    const proto::SignalMessage m = proto::ReadSignalMessage(message).value();
    const ByteView pq_state = record.current_session->pq_ratchet_state;
    const std::string kind =
        std::string(
            velmo::pq::StateName(velmo::pq::testing::InnerOf(pq_state))) +
        "/" +
        std::to_string(static_cast<int>(
            velmo::pq::DecodeMessage(m.pq_ratchet).value().type));
    if (!seen.insert(kind).second) {
      return;
    }
    const velmo::crypto::SecretBytes bytes = proto::Encode(record);
    if (bytes.size() > 0xFFFF) {
      return;
    }
    const uint8_t len[2] = {static_cast<uint8_t>(bytes.size() >> 8),
                            static_cast<uint8_t>(bytes.size())};
    velmo::crypto::Bytes rest(len, len + 2);
    rest.insert(rest.end(), bytes.begin(), bytes.end());
    write(Mode::kRecordAndMessage, rest, message);
  });
  return 0;
}
