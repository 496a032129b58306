#include "protocol/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "protocol/tests/test_util.h"

namespace velmo::proto {
namespace {

using testing::Pattern;
using testing::ReadGolden;
using testing::Unhex;
using testing::Vec;
using testing::operator+;

// Decoding the bytes protoc made and writing them again gives the same
// bytes: our writer agrees with an independent encoder field for field.
template <class M>
void ExpectRoundTrip(const std::string& golden, M* decoded) {
  SCOPED_TRACE(golden);
  std::vector<uint8_t> bytes = ReadGolden(golden);
  ASSERT_TRUE(Decode(bytes, decoded));
  EXPECT_EQ(bytes, Vec(Encode(*decoded)));
}

// A record's receiving chains decoded, so that writing it writes them
// instead of copying the bytes they were read from.
RecordStructure Decoded(RecordStructure record) {
  if (record.current_session) record.current_session->receiver_chains.all();
  return record;
}

TEST(RecordsGolden, SessionRecord) {
  RecordStructure record;
  ExpectRoundTrip("session_record.bin", &record);
  EXPECT_EQ(ReadGolden("session_record.bin"), Vec(Encode(Decoded(record))));

  ASSERT_TRUE(record.current_session.has_value());
  const SessionStructure& s = *record.current_session;
  EXPECT_EQ(4u, s.session_version);
  EXPECT_EQ(Pattern(0x10, 32, 5), Vec(s.local_identity_public));
  EXPECT_EQ(Pattern(0x50, 32), Vec(s.root_key));
  EXPECT_EQ(7u, s.previous_counter);
  ASSERT_TRUE(s.sender_chain && s.sender_chain->chain_key);
  EXPECT_EQ(3u, s.sender_chain->chain_key->index);
  EXPECT_EQ(Pattern(0x90, 32), Vec(s.sender_chain->sender_ratchet_key_private));
  ASSERT_EQ(2u, s.receiver_chains.size());
  const Chain& first = s.receiver_chains[0];
  EXPECT_EQ(300u, first.chain_key->index);
  ASSERT_EQ(2u, first.message_keys.size());
  EXPECT_EQ(299u, first.message_keys[0].index);
  EXPECT_EQ(Pattern(0x11, 32), Vec(first.message_keys[0].seed));
  const MessageKey& explicit_key = s.receiver_chains[1].message_keys.at(0);
  EXPECT_EQ(4294967295u, explicit_key.index);
  EXPECT_TRUE(explicit_key.seed.empty());
  EXPECT_EQ(Pattern(0xd1, 16), Vec(explicit_key.iv));
  // The second chain's key has index 0: its ChainKey has only field 2.
  EXPECT_EQ(0u, s.receiver_chains[1].chain_key->index);

  ASSERT_TRUE(s.pending_pre_key.has_value());
  ASSERT_TRUE(s.pending_pre_key->pre_key_id.has_value());
  EXPECT_EQ(0u, *s.pending_pre_key->pre_key_id);
  EXPECT_EQ(-1, s.pending_pre_key->signed_pre_key_id);
  EXPECT_EQ(1767225600u, s.pending_pre_key->timestamp);
  EXPECT_EQ(16380u, s.remote_registration_id);
  EXPECT_EQ(1u, s.local_registration_id);
  ASSERT_TRUE(s.pending_kyber_pre_key.has_value());
  EXPECT_EQ(9u, s.pending_kyber_pre_key->pre_key_id);
  EXPECT_EQ(Pattern(0x21, 200), Vec(s.pq_ratchet_state));

  // Archived entries stay bytes, including one that is not a state at all
  // and an empty one.
  ASSERT_EQ(3u, record.previous_sessions.size());
  EXPECT_EQ(Unhex("ff ff"), Vec(record.previous_sessions[1]));
  EXPECT_TRUE(record.previous_sessions[2].empty());
}

TEST(RecordsGolden, PresenceEdgeCases) {
  // pre_key_id 0 is written (08 00) and read back as present.
  std::vector<uint8_t> record = ReadGolden("session_record.bin");
  RecordStructure r;
  ASSERT_TRUE(Decode(record, &r));
  SecretBytes pending;
  {
    SessionStructure only_pending;
    only_pending.pending_pre_key = r.current_session->pending_pre_key;
    pending = Encode(only_pending);
  }
  // 4a <len> 08 00 12 21 <33 bytes> 18 ff..ff 01 20 <timestamp>
  ASSERT_GE(pending.size(), 4u);
  EXPECT_EQ(Unhex("08 00"),
            std::vector<uint8_t>(pending.begin() + 2, pending.begin() + 4));
  // The -1 signed pre-key id takes the key 0x18 and ten bytes.
  std::vector<uint8_t> minus_one = Unhex("18 ff ff ff ff ff ff ff ff ff 01");
  EXPECT_NE(std::search(pending.begin(), pending.end(), minus_one.begin(),
                        minus_one.end()),
            pending.end());

  // Without field 1 the pending pre-key has no one-time pre-key at all.
  SessionStructure absent;
  ExpectRoundTrip("pending_absent.bin", &absent);
  ASSERT_TRUE(absent.pending_pre_key.has_value());
  EXPECT_FALSE(absent.pending_pre_key->pre_key_id.has_value());
  EXPECT_EQ(2147483647, absent.pending_pre_key->signed_pre_key_id);
}

TEST(RecordsGolden, PreKeyRecords) {
  PreKeyRecordStructure one_time;
  ExpectRoundTrip("pre_key_record.bin", &one_time);
  EXPECT_EQ(4294967295u, one_time.id);
  EXPECT_EQ(Pattern(0x02, 32, 5), Vec(one_time.public_key));

  SignedPreKeyRecordStructure signed_key;
  ExpectRoundTrip("signed_pre_key_record.bin", &signed_key);
  EXPECT_EQ(7u, signed_key.id);
  EXPECT_EQ(Pattern(0x82, 64), Vec(signed_key.signature));
  EXPECT_EQ(1767225600123u, signed_key.timestamp);
  // The timestamp is the key byte 0x29 and eight little-endian bytes.
  std::vector<uint8_t> bytes = ReadGolden("signed_pre_key_record.bin");
  EXPECT_EQ(Unhex("29 7b a8 da 76 9b 01 00 00"),
            std::vector<uint8_t>(bytes.end() - 9, bytes.end()));

  SignedPreKeyRecordStructure no_timestamp;
  ExpectRoundTrip("signed_pre_key_record_no_timestamp.bin", &no_timestamp);
  EXPECT_EQ(0u, no_timestamp.timestamp);
  // Same record but for the nine timestamp bytes (both ids take one byte).
  EXPECT_EQ(bytes.size() - 9,
            ReadGolden("signed_pre_key_record_no_timestamp.bin").size());

  IdentityKeyPairStructure pair;
  ExpectRoundTrip("identity_key_pair.bin", &pair);
  EXPECT_EQ(Pattern(0x33, 32), Vec(pair.private_key));
}

TEST(Records, FreshRecordIsZeroBytes) {
  RecordStructure fresh;
  EXPECT_TRUE(Encode(fresh).empty());
  RecordStructure read;
  ASSERT_TRUE(Decode(ByteView(), &read));
  EXPECT_FALSE(read.current_session.has_value());
  EXPECT_TRUE(read.previous_sessions.empty());
}

TEST(Records, ArchivedStatesAreSharedNotCopied) {
  std::vector<uint8_t> golden = ReadGolden("session_record.bin");
  auto in = std::make_shared<const SecretBytes>(golden.begin(), golden.end());
  RecordStructure record;
  ASSERT_TRUE(Decode(in, &record));
  ASSERT_EQ(3u, record.previous_sessions.size());
  // Each archived state views the buffer handed over...
  for (const SharedBytes& archived : record.previous_sessions) {
    EXPECT_GE(archived.data(), in->data());
    EXPECT_LE(archived.data() + archived.size(), in->data() + in->size());
  }
  // ...which outlives the caller's reference, and copies share it.
  const uint8_t* first = record.previous_sessions[0].data();
  in.reset();
  RecordStructure copy = record;
  EXPECT_EQ(first, copy.previous_sessions[0].data());
  EXPECT_EQ(golden, Vec(Encode(copy)));

  // Read from a view, a record keeps one copy of the input for them.
  RecordStructure from_view;
  ASSERT_TRUE(Decode(golden, &from_view));
  EXPECT_EQ(
      from_view.previous_sessions[1].data() -
          from_view.previous_sessions[0].data(),
      record.previous_sessions[1].data() - record.previous_sessions[0].data());
  golden.assign(golden.size(), 0);  // the caller's bytes may go
  EXPECT_EQ(Unhex("ff ff"), Vec(from_view.previous_sessions[1]));
}

// Receiving chains stay encoded until used; every way of reading a record
// must leave them readable after the caller's bytes are gone, and copies
// must not share what one of them changes.
TEST(Records, ReceivingChainsOutliveTheBytesTheyWereReadFrom) {
  const std::vector<uint8_t> golden = ReadGolden("session_record.bin");
  RecordStructure whole;
  ASSERT_TRUE(Decode(golden, &whole));
  RecordStructure current_only;
  current_only.current_session = whole.current_session;
  const std::vector<uint8_t> without_archived = Vec(Encode(current_only));
  const std::vector<uint8_t> state = Vec(Encode(*whole.current_session));
  ASSERT_EQ(2u, whole.current_session->receiver_chains.size());

  using Read = std::function<RecordStructure(ByteView)>;
  const struct {
    const char* how;
    const std::vector<uint8_t>& bytes;
    Read read;
  } cases[] = {
      {"a view, with archived states", golden,
       [](ByteView in) {
         RecordStructure r;
         EXPECT_TRUE(Decode(in, &r));
         return r;
       }},
      {"a view, without archived states", without_archived,
       [](ByteView in) {
         RecordStructure r;
         EXPECT_TRUE(Decode(in, &r));
         return r;
       }},
      {"a buffer handed over", golden,
       [](ByteView in) {
         RecordStructure r;
         EXPECT_TRUE(Decode(
             std::make_shared<const SecretBytes>(in.begin(), in.end()), &r));
         return r;
       }},
      {"a state alone", state,
       [](ByteView in) {
         RecordStructure r;
         EXPECT_TRUE(Decode(in, &r.current_session.emplace()));
         return r;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    std::vector<uint8_t> bytes = c.bytes;
    RecordStructure record = c.read(bytes);
    RecordStructure copy = record;
    bytes.assign(bytes.size(), 0xee);  // the caller's bytes may go
    ASSERT_TRUE(record.current_session.has_value());
    EXPECT_EQ(Vec(whole.current_session->receiver_chains[1].chain_key->key),
              Vec(record.current_session->receiver_chains[1].chain_key->key));
    copy.current_session->receiver_chains.pop_back();
    EXPECT_EQ(2u, record.current_session->receiver_chains.size());
    EXPECT_EQ(Vec(Encode(*whole.current_session)),
              Vec(Encode(*record.current_session)));
  }
}

TEST(Records, UnknownFieldsAreNotWrittenBack) {
  // id 3, an unknown varint, an unknown group, an unknown fixed32, then the
  // public key: written back as id and public key only.
  PreKeyRecordStructure record;
  ASSERT_TRUE(Decode(Unhex("08 03 48 01 4b 08 01 4c 55 01 02 03 04 12 01 aa"),
                     &record));
  EXPECT_EQ(Unhex("08 03 12 01 aa"), Vec(Encode(record)));
}

TEST(Records, ReadFailuresCarryTheirTexts) {
  std::vector<uint8_t> bad = Unhex("00");
  Result<RecordStructure> session = ReadSessionRecord(bad);
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(ErrorCode::kInvalidSessionStructure, session.error().code);
  EXPECT_EQ("invalid session: failed to decode session record protobuf",
            session.error().message);

  Result<SessionStructure> archived = ReadArchivedSession(bad);
  ASSERT_FALSE(archived.ok());
  EXPECT_EQ("invalid session: failed to decode previous session protobuf",
            archived.error().message);

  Result<PreKeyRecordStructure> one_time = ReadPreKeyRecord(bad);
  ASSERT_FALSE(one_time.ok());
  EXPECT_EQ("protobuf encoding was invalid", one_time.error().message);
  Result<SignedPreKeyRecordStructure> signed_key = ReadSignedPreKeyRecord(bad);
  ASSERT_FALSE(signed_key.ok());
  EXPECT_EQ("protobuf encoding was invalid", signed_key.error().message);
}

TEST(Records, FailedDecodeLeavesTheOutputAlone) {
  PreKeyRecordStructure record;
  record.id = 42;
  // A valid id followed by a malformed field.
  EXPECT_FALSE(Decode(Unhex("08 07 00"), &record));
  EXPECT_EQ(42u, record.id);
}

}  // namespace
// Writes `record`, decoded with `layout` and changed as `edits` says, the
// way the reply does.
std::vector<uint8_t> WrittenEdited(const RecordStructure& record,
                                   const RecordLayout& layout,
                                   RecordEdits edits) {
  std::vector<uint8_t> out;
  EncodeEditedInto(record, layout, edits, [&](size_t n) {
    out.resize(n);
    return std::span<uint8_t>(out);
  });
  return out;
}

// What an encryption changes: the sending chain's key and the post-quantum
// state.
RecordEdits AdvanceSending(RecordStructure& record) {
  SessionStructure& s = *record.current_session;
  if (s.sender_chain && s.sender_chain->chain_key) {
    s.sender_chain->chain_key->index++;
    s.sender_chain->chain_key->key.assign(Pattern(0x77, 32));
  }
  const std::vector<uint8_t> pq = Pattern(0x33, 40);
  s.pq_ratchet_state = SharedBytes(SecretBytes(pq.begin(), pq.end()));
  return RecordEdits{RecordEdits::kSenderChain};
}

// The bytes a record is read from, in a form the table names.
struct SourceForm {
  const char* form;
  std::vector<uint8_t> bytes;
};

// `body` as length-delimited field `key`.
std::vector<uint8_t> Field(uint8_t key, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out{key};
  for (size_t n = body.size();; n >>= 7) {
    out.push_back(static_cast<uint8_t>(n < 0x80 ? n : (n & 0x7f) | 0x80));
    if (n < 0x80) break;
  }
  return out + body;
}

// A record whose current state holds one receiving chain, `chain`.
std::vector<uint8_t> WithKeptChain(const std::vector<uint8_t>& chain) {
  return Field(0x0a, Field(0x3a, chain));
}

// Kept chains and their message keys are judged in the writer's form by a
// quick reading of their bytes where they can be, and walked where they
// cannot: both must give what the walk alone gave.
TEST(RecordEdits, KeptChainsAreCopiedOnlyInTheWritersForm) {
  const std::vector<uint8_t> seed = Unhex("2a 20") + Pattern(0x5e, 32);
  const std::vector<uint8_t> ratchet_key = Unhex("0a 21 05") + Pattern(7, 32);
  const SourceForm cases[] = {
      {"as the writer gives it",
       WithKeptChain(ratchet_key + Unhex("1a 02 08 05 22 24 08 03") + seed +
                     Unhex("22 24 08 01") + seed)},
      {"an empty chain key and message key",
       WithKeptChain(Unhex("1a 00 22 00"))},
      {"a key of 128 bytes",
       WithKeptChain(Unhex("0a 80 01") + Pattern(9, 128))},
      {"an index past one byte", WithKeptChain(Unhex("22 04 08 ff ff 03"))},
      {"a chain key's index of zero", WithKeptChain(Unhex("1a 02 08 00"))},
      {"a message key's index of zero", WithKeptChain(Unhex("22 02 08 00"))},
      {"an index past 32 bits",
       WithKeptChain(Unhex("22 06 08 80 80 80 80 10"))},
      {"an index longer than needed", WithKeptChain(Unhex("1a 03 08 85 00"))},
      {"an empty seed written out", WithKeptChain(Unhex("22 02 2a 00"))},
      {"a seed twice", WithKeptChain(Unhex("22 06 2a 01 aa 2a 01 bb"))},
      {"a message key's fields out of order",
       WithKeptChain(Unhex("22 05 2a 01 aa 08 01"))},
      {"an unknown field in a chain key", WithKeptChain(Unhex("1a 02 30 01"))},
      {"the chain key twice", WithKeptChain(Unhex("1a 02 08 01 1a 02 08 02"))},
      {"message keys either side of the chain key",
       WithKeptChain(Unhex("22 02 08 01 1a 02 08 02 22 02 08 03"))},
      {"a message key's length longer than needed",
       WithKeptChain(Unhex("22 82 00 08 01"))},
      {"the ratchet key twice", WithKeptChain(Unhex("0a 01 aa 0a 01 bb"))},
      {"an empty ratchet key written out", WithKeptChain(Unhex("0a 00"))},
      {"the ratchet key after the chain key",
       WithKeptChain(Unhex("1a 02 08 01 0a 01 aa"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    RecordLayout layout;
    Result<RecordStructure> read = ReadSessionRecord(c.bytes, nullptr, &layout);
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(IsWellFormedSessionRecord(c.bytes));
    RecordStructure record = std::move(*read);
    // The ratchet key is read where the chain lies, as decoding it reads it.
    RecordStructure whole;
    ASSERT_TRUE(Decode(c.bytes, &whole));
    EXPECT_EQ(
        Vec(whole.current_session->receiver_chains.all()[0].sender_ratchet_key),
        Vec(record.current_session->receiver_chains.SenderRatchetKey(0)));
    const RecordEdits edits = AdvanceSending(record);
    EXPECT_EQ(Vec(Encode(Decoded(record))),
              WrittenEdited(record, layout, edits));
  }
  // Cut short inside a message key, the chain is no record at all.
  EXPECT_FALSE(IsWellFormedSessionRecord(WithKeptChain(Unhex("22 03 08 01"))));
  EXPECT_FALSE(IsWellFormedSessionRecord(WithKeptChain(Unhex("22 02 2a 05"))));
}

TEST(RecordEdits, WrittenAsTheFullEncodeWouldForEveryFormOfTheSource) {
  const std::vector<uint8_t> golden = ReadGolden("session_record.bin");
  const SourceForm cases[] = {
      {"as the writer gives it", golden},
      {"an unknown field", golden + Unhex("18 01")},
      {"the current state twice (merged)", golden + Unhex("0a 02 08 05")},
      {"a varint longer than needed", Unhex("0a 03 08 83 00")},
      {"a zero written out", Unhex("0a 04 08 03 28 00")},
      {"fields out of order", Unhex("0a 04 28 01 08 03")},
      {"a length longer than needed", Unhex("0a 84 00 08 03 28 01")},
      {"an int32 written as 32 bits",
       Unhex("0a 0a 4a 08 18 ff ff ff ff 0f 20 01")},
      {"a kept chain's fields out of order",
       Unhex("0a 0a 3a 08 1a 02 08 01 0a 02 05 aa")},
      {"a kept message key's index longer than needed",
       Unhex("0a 07 3a 05 22 03 08 81 00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    RecordLayout layout;
    Result<RecordStructure> read = ReadSessionRecord(c.bytes, nullptr, &layout);
    ASSERT_TRUE(read.ok());
    RecordStructure record = std::move(*read);
    const RecordEdits edits = AdvanceSending(record);
    EXPECT_EQ(Vec(Encode(Decoded(record))),
              WrittenEdited(record, layout, edits));
  }
}

// What a decryption changes: one receiving chain, taken out by index while
// the others stay as they were read.
TEST(RecordEdits, OneChainTakenOutIsWrittenAsTheFullEncodeWould) {
  // Two chains, each as the writer gives it or with its fields out of order.
  const std::vector<uint8_t> in_form = Unhex("3a 08 0a 02 05 bb 1a 02 08 02");
  const std::vector<uint8_t> off_form = Unhex("3a 08 1a 02 08 01 0a 02 05 aa");
  const std::vector<uint8_t> golden = ReadGolden("session_record.bin");
  const SourceForm cases[] = {
      {"as the writer gives it", golden},
      {"the other chain out of order", Unhex("0a 14") + off_form + in_form},
      {"the chain taken out of order", Unhex("0a 14") + in_form + off_form},
      {"the chains apart", Unhex("0a 16") + in_form + Unhex("08 03") + in_form},
  };
  for (const auto& c : cases) {
    for (size_t taken : {0u, 1u}) {
      SCOPED_TRACE(std::string(c.form) + ", chain " + std::to_string(taken));
      auto advance = [taken](RecordStructure& r) {
        Chain& chain = r.current_session->receiver_chains[taken];
        chain.chain_key.value().index += 7;
      };
      RecordLayout layout;
      Result<RecordStructure> read =
          ReadSessionRecord(c.bytes, nullptr, &layout);
      ASSERT_TRUE(read.ok());
      RecordStructure record = std::move(*read);
      advance(record);
      RecordStructure whole;
      ASSERT_TRUE(Decode(c.bytes, &whole));
      whole.current_session->receiver_chains.all();
      advance(whole);
      EXPECT_EQ(Vec(Encode(whole)),
                WrittenEdited(record, layout,
                              RecordEdits{RecordEdits::kReceiverChains}));
      EXPECT_EQ(Vec(Encode(whole)), Vec(Encode(record)));
    }
  }
}

TEST(Records, AChainsRatchetKeyIsReadAsTheDecoderReadsIt) {
  // Field 1 twice: the last wins, as when the chain is decoded.
  const std::vector<uint8_t> bytes = Unhex("0a 09 3a 07 0a 01 aa 0a 02 05 bb");
  RecordStructure record;
  ASSERT_TRUE(Decode(bytes, nullptr, &record));
  const ReceivingChains& chains = record.current_session->receiver_chains;
  EXPECT_EQ(Unhex("05 bb"), Vec(chains.SenderRatchetKey(0)));
  EXPECT_EQ(Unhex("05 bb"), Vec(chains[0].sender_ratchet_key));
}

TEST(RecordEdits, PartsNotNamedAreCopiedFromTheSource) {
  const std::vector<uint8_t> golden = ReadGolden("session_record.bin");
  RecordLayout layout;
  Result<RecordStructure> read = ReadSessionRecord(golden, nullptr, &layout);
  ASSERT_TRUE(read.ok());
  RecordStructure record = std::move(*read);
  const RecordStructure before = record;
  const RecordEdits edits = AdvanceSending(record);
  // A change the edits do not name is not written: the receiving chains
  // come from the source bytes, not from the record.
  record.current_session->receiver_chains.pop_back();
  RecordStructure expected = record;
  expected.current_session->receiver_chains =
      before.current_session->receiver_chains;
  EXPECT_EQ(Vec(Encode(expected)), WrittenEdited(record, layout, edits));

  // Archived states that no longer view the source are written afresh.
  record.current_session->receiver_chains =
      before.current_session->receiver_chains;
  record.previous_sessions.pop_back();
  EXPECT_EQ(Vec(Encode(record)), WrittenEdited(record, layout, edits));
}

}  // namespace velmo::proto
