// Rendering a code's template: holes filled in order, values taken as they
// stand.
#include "failure/error.h"

#include <gtest/gtest.h>

#include "failure/result.h"

namespace velmo::failure {
namespace {

TEST(Make, FillsHolesInOrderAndLeavesValuesAlone) {
  const struct {
    Error made;
    const char* text;
  } kCases[] = {
      {Make(ErrorCode::kInvalidProtobuf), "protobuf encoding was invalid"},
      {Make(ErrorCode::kDuplicatedMessage, {"3", "1"}),
       "message with old counter 3 / 1"},
      // A value that looks like a hole is not filled again.
      {Make(ErrorCode::kInvalidState, {"{}", "x"}),
       "invalid state for call to {} to succeed: x"},
      {Make(ErrorCode::kInvalidArgument, {""}), "invalid argument: "},
      {Make(ErrorCode::kOther, {"a text of its own"}), "a text of its own"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.text, c.made.message);
  }
  EXPECT_EQ(ErrorCode::kDuplicatedMessage, kCases[1].made.code);
}

TEST(Result, HoldsValueOrErrorAndStatusHoldsOnlyTheError) {
  Result<int> value = 7;
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(7, *value);
  Result<int> failed = Make(ErrorCode::kInvalidPreKeyId);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(ErrorCode::kInvalidPreKeyId, failed.take_error().code);

  EXPECT_TRUE(Status::Ok().ok());
  Status status = Make(ErrorCode::kChainNotAvailable);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ("Chain not available", status.error().message);
}

}  // namespace
}  // namespace velmo::failure
