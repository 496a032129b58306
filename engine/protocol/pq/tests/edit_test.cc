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

// The chain's own forms: bytes a reader accepts but the writer never gives,
// and values the ratchet refuses, in the chains of both sides.
TEST(EditTest, ChainFormsTheWriterNeverGivesAreNotCopied) {
  const MidEpoch m = Reach();
  enum Where { kNowhere, kFront, kDirectionEnd, kLinkEnd, kEnd };
  const struct {
    const char* name;
    Where where;
    Bytes bytes;
    std::function<void(ChainRecord&)> change;
  } kCases[] = {
      {"a zero or repeat before the direction", kFront, {0x08, 0x00}, {}},
      {"a direction with an unknown field", kDirectionEnd, {0x20, 0x00}, {}},
      {"empty kept keys written out", kDirectionEnd, {0x1a, 0x00}, {}},
      {"a link with an unknown field", kLinkEnd, {0x18, 0x00}, {}},
      {"the chain with an unknown field", kEnd, {0x38, 0x00}, {}},
      {"kept keys cut short",
       kNowhere,
       {},
       [](ChainRecord& c) { c.links.back().recv->prev.resize(35); }},
      {"a chain key of 31 bytes",
       kNowhere,
       {},
       [](ChainRecord& c) {
         c.links.back().send->next.assign(SecretBytes(31, 0x01));
       }},
      {"a root key of 31 bytes",
       kNowhere,
       {},
       [](ChainRecord& c) { c.next_root.assign(SecretBytes(31, 0x01)); }},
      {"direction 2", kNowhere, {}, [](ChainRecord& c) { c.direction = 2; }},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    auto rewrite = [&k](const SecretBytes& state) {
      PqRatchetStateRecord r;
      EXPECT_TRUE(Decode(state, &r));
      EXPECT_TRUE(r.chain);
      ChainRecord& c = *r.chain;
      if (k.change) k.change(c);
      // The chain as the writer writes it, with the case's bytes put in.
      auto put = [&k](proto::pb::Writer<Bytes>& w, Where where) {
        if (where == k.where) w.Raw(k.bytes);
      };
      auto direction = [&](proto::pb::Writer<Bytes>& w, uint32_t field,
                           const EpochDirectionRecord& d) {
        const size_t at = w.BeginMessage(field);
        w.Uint32(1, d.ctr);
        w.Bytes(2, d.next);
        w.Bytes(3, d.prev);
        put(w, kDirectionEnd);
        w.EndMessage(at);
      };
      Bytes chain;
      {
        proto::pb::Writer<Bytes> w(&chain);
        put(w, kFront);
        w.Uint64(1, c.direction);
        w.Uint64(2, c.current_epoch);
        for (const EpochRecord& e : c.links) {
          const size_t at = w.BeginMessage(3);
          direction(w, 1, *e.send);
          direction(w, 2, *e.recv);
          put(w, kLinkEnd);
          w.EndMessage(at);
        }
        w.Bytes(4, c.next_root);
        w.Uint64(5, c.send_epoch);
        if (c.params) {
          const size_t at = w.BeginMessage(6);
          w.Uint32(1, c.params->max_jump);
          w.Uint32(2, c.params->max_ooo_keys);
          w.EndMessage(at);
        }
        put(w, kEnd);
      }
      r.chain.reset();
      SecretBytes out = Encode(r);
      Bytes field;
      AddFrame(field, 2, chain);
      // Field 1 (if any) comes before the chain, field 3 after it.
      proto::pb::Reader top(out);
      size_t at = 0;
      while (top.Next() && top.field() < 3) {
        EXPECT_TRUE(top.Skip());
        at = out.size() - top.rest().size();
      }
      out.insert(out.begin() + static_cast<ptrdiff_t>(at), field.begin(),
                 field.end());
      return out;
    };
    ExpectPathsAgree(rewrite(m.a), rewrite(m.b), m);
  }
}

// The chain is edited where it lies only for the next key in order of a
// direction that can give it. Chains at each edge of that, built on the
// states above, must step on both paths to the same result and bytes.
TEST(EditTest, ChainStepsAtTheEdgesOfTheNextKeyInOrder) {
  const MidEpoch m = Reach();
  Result<Message> from_a = DecodeMessage(m.from_a);
  ASSERT_TRUE(from_a.ok());
  const uint64_t recv_epoch = from_a->epoch - 1;
  const uint64_t send_epoch = EpochOf(testing::InnerOf(m.a)) - 1;
  ASSERT_GE(send_epoch, 1u);

  auto kept = [](std::initializer_list<uint32_t> counters) {
    SecretBytes prev;
    for (uint32_t c : counters) {
      const uint8_t be[4] = {
          static_cast<uint8_t>(c >> 24), static_cast<uint8_t>(c >> 16),
          static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
      prev.insert(prev.end(), be, be + 4);
      prev.insert(prev.end(), kChainKeyBytes, static_cast<uint8_t>(c));
    }
    return prev;
  };
  // What a case changes: the chain, the direction the step takes its key
  // from, and for a receive the message's key index and the caller's cap.
  struct Step {
    ChainRecord& chain;
    EpochDirectionRecord& d;
    uint32_t index;
    uint32_t cap = UINT32_MAX;
  };
  const struct {
    const char* name;
    bool send;
    std::function<void(Step&)> change;
  } kCases[] = {
      {"the next key received", false, [](Step&) {}},
      {"a key skipped", false, [](Step& s) { s.index++; }},
      {"the key just used", false, [](Step& s) { s.index--; }},
      {"a kept key taken", false,
       [&](Step& s) {
         s.d.ctr = 10;
         s.d.prev = kept({7});
         s.index = 7;
       }},
      {"kept keys one short of a trim", false,
       [&](Step& s) {
         s.chain.params = ChainParamsRecord{0, 3};
         s.d.ctr = 10;
         s.d.prev = kept({1, 8, 9});
         s.index = 11;
       }},
      {"kept keys at a trim", false,
       [&](Step& s) {
         s.chain.params = ChainParamsRecord{0, 3};
         s.d.ctr = 10;
         s.d.prev = kept({1, 2, 8, 9});
         s.index = 11;
       }},
      {"no jump allowed by the caller", false, [](Step& s) { s.cap = 0; }},
      {"no jump allowed by the chain", false,
       [](Step& s) {
         s.chain.params = ChainParamsRecord{1, 0};
       }},
      {"a retired receive chain", false, [](Step& s) { s.d.next.clear(); }},
      {"the last key a counter can give", false,
       [](Step& s) {
         s.d.ctr = UINT32_MAX - 1;
         s.index = UINT32_MAX;
       }},
      {"the next key sent", true, [](Step&) {}},
      {"a send counter at its limit", true,
       [](Step& s) { s.d.ctr = UINT32_MAX; }},
      {"a retired send chain", true, [](Step& s) { s.d.next.clear(); }},
      {"sending moves to this epoch", true,
       [&](Step& s) { s.chain.send_epoch = send_epoch - 1; }},
      {"sending has moved past this epoch", true,
       [&](Step& s) { s.chain.send_epoch = send_epoch + 1; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PqRatchetStateRecord r;
    ASSERT_TRUE(Decode(c.send ? m.a : m.b, &r));
    ASSERT_TRUE(r.chain);
    ChainRecord& chain = *r.chain;
    const uint64_t epoch = c.send ? send_epoch : recv_epoch;
    const uint64_t first = chain.current_epoch - (chain.links.size() - 1);
    ASSERT_TRUE(epoch >= first && epoch <= chain.current_epoch);
    EpochRecord& link = chain.links[epoch - first];
    EpochDirectionRecord& d = c.send ? *link.send : *link.recv;
    Step step{chain, d, d.ctr + 1};
    c.change(step);
    const SecretBytes state = Encode(r);
    if (c.send) {
      EXPECT_EQ("", testing::SendDifference(state, crypto::SeededRng(3)));
    } else {
      const Bytes message =
          EncodeMessage({from_a->epoch, step.index, MessageType::kNone, {}});
      EXPECT_EQ("", testing::ReceiveDifference(state, message, step.cap));
    }
  }
}

}  // namespace
}  // namespace velmo::pq
