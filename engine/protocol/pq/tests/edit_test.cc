// Send and Receive edit a state where it lies only when it is in exactly
// the writer's form and loads; everything else takes the converting path.
// Both paths must give the same result and bytes for any state: states
// with a flipped byte, cut short, or rewritten into forms a reader accepts
// but the writer never gives (which must not survive into the new state).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/pq/message.h"
#include "protocol/pq/ratchet.h"
#include "protocol/protobuf.h"
#include "tests/both_paths.h"
#include "tests/conversation.h"

namespace velmo::pq {
namespace {

using testing::Conversation;

constexpr int kA = 0;
constexpr int kB = 1;

// Both sides in the middle of an epoch: A sends its key in chunks
// (HeaderSent) and B its first ciphertext part (Ct1Sampled), so each step
// moves an encoder on or adds a chunk to a decoder.
struct MidEpoch {
  SecretBytes a, b;
  Bytes from_a, from_b;
};

MidEpoch Reach() {
  Conversation c(21);
  for (int i = 0; i < 600; i++) {
    if (EpochOf(c.inner(kA)) >= 2 && c.state_name(kA) == "HeaderSent" &&
        c.state_name(kB) == "Ct1Sampled") {
      break;
    }
    c.Exchange(i % 2);
  }
  MidEpoch m{c.state(kA), c.state(kB), {}, {}};
  m.from_a = c.Send(kA).message;
  m.from_b = c.Send(kB).message;
  return m;
}

void ExpectPathsAgree(ByteView a, ByteView b, const MidEpoch& m) {
  const crypto::SeededRng rng(3);
  ASSERT_EQ("", testing::SendDifference(a, rng));
  ASSERT_EQ("", testing::SendDifference(b, rng));
  ASSERT_EQ("", testing::ReceiveDifference(a, m.from_b));
  ASSERT_EQ("", testing::ReceiveDifference(b, m.from_a));
}

TEST(EditTest, EveryCutAndFlippedByteGivesWhatConvertingGives) {
  const MidEpoch m = Reach();
  ASSERT_EQ("HeaderSent", StateName(testing::InnerOf(m.a)));
  for (const SecretBytes* state : {&m.a, &m.b}) {
    const SecretBytes& good = *state;
    for (size_t cut = 0; cut <= good.size(); cut += 7) {
      const ByteView bytes = ByteView(good).first(cut);
      ExpectPathsAgree(bytes, bytes, m);
    }
    for (size_t at = 0; at < good.size(); at++) {
      SecretBytes bad = good;
      bad[at] ^= 0x5A;
      SCOPED_TRACE(at);
      ExpectPathsAgree(bad, bad, m);
    }
  }
}

// A state split down to the exchange state's message, and put back
// together with fresh lengths.
struct Split {
  Bytes head;  // fields 1 and 2 as stored
  uint32_t state = 0;
  std::vector<std::pair<uint32_t, Bytes>> fields;  // of the state's message
};

void AddFrame(Bytes& out, uint32_t field, ByteView value) {
  proto::pb::Writer<Bytes> w(&out);
  w.BytesPresent(field, value);
}

Split SplitState(ByteView state) {
  Split s;
  proto::pb::Reader top(state);
  while (top.Next()) {
    const uint8_t* key = top.rest().data() - 1;
    ByteView v;
    EXPECT_TRUE(top.ReadBytes(&v));
    if (top.field() != 3) {
      s.head.insert(s.head.end(), key, v.data() + v.size());
      continue;
    }
    proto::pb::Reader one_of(v);
    EXPECT_TRUE(one_of.Next());
    s.state = one_of.field();
    ByteView message;
    EXPECT_TRUE(one_of.ReadBytes(&message));
    proto::pb::Reader fields(message);
    while (fields.Next()) {
      ByteView f;
      EXPECT_TRUE(fields.ReadBytes(&f));
      s.fields.emplace_back(fields.field(), Bytes(f.begin(), f.end()));
    }
  }
  return s;
}

SecretBytes Join(const Split& s) {
  Bytes message, one_of;
  for (const auto& [field, value] : s.fields) AddFrame(message, field, value);
  AddFrame(one_of, s.state, message);
  Bytes out = s.head;
  AddFrame(out, 3, one_of);
  return SecretBytes(out.begin(), out.end());
}

TEST(EditTest, FormsTheWriterNeverGivesAreNotCopied) {
  const MidEpoch m = Reach();
  // Bytes put before or after one field of the state's message (0 is `uc`,
  // 1 the encoder, 2 the decoder): repeated and unknown fields, zeros
  // written out.
  const struct {
    const char* name;
    size_t field;
    bool front;
    Bytes bytes;
  } kInserted[] = {
      {"epoch written twice", 0, true, {0x08, 0x01}},
      {"unknown field in uc", 0, false, {0x48, 0x00}},
      {"encoder index zero, then its own", 1, true, {0x08, 0x00}},
      {"decoder completeness written as false", 2, false, {0x20, 0x00}},
  };
  std::vector<std::pair<std::string, std::function<void(Split&)>>> cases = {
      {"epoch with a padded varint",
       [](Split& s) {
         Bytes& uc = s.fields[0].second;
         ASSERT_EQ(0x08, uc[0]);
         ASSERT_LT(uc[1], 0x80);
         uc[1] |= 0x80;
         uc.insert(uc.begin() + 2, 0x00);
       }},
      {"coders in the other order",
       [](Split& s) { std::swap(s.fields[1], s.fields[2]); }},
  };
  for (const auto& i : kInserted) {
    cases.emplace_back(i.name, [&i](Split& s) {
      Bytes& f = s.fields[i.field].second;
      f.insert(i.front ? f.begin() : f.end(), i.bytes.begin(), i.bytes.end());
    });
  }
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    Split a = SplitState(m.a), b = SplitState(m.b);
    ASSERT_EQ(3u, a.fields.size());
    ASSERT_EQ(3u, b.fields.size());
    ASSERT_EQ(SecretBytes(m.a), Join(a));
    change(a);
    change(b);
    const SecretBytes odd_a = Join(a), odd_b = Join(b);
    ExpectPathsAgree(odd_a, odd_b, m);
    // Read alike, these states step to the writer's form of the same state.
    crypto::SeededRng rng(3), same(3);
    Result<SendResult> sent = Send(odd_a, rng);
    Result<ReceiveResult> received = Receive(odd_b, m.from_a);
    ASSERT_TRUE(sent.ok() && received.ok());
    EXPECT_EQ(Send(m.a, same)->state, sent->state);
    EXPECT_EQ(Receive(m.b, m.from_a)->state, received->state);
  }
}

}  // namespace
}  // namespace velmo::pq
