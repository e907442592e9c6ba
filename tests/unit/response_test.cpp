#include "core/response.h"

#include <gtest/gtest.h>

namespace tolvar {
namespace {

TEST(Response, ErrorTableEncodesNumberAndMessageOnly) {
  const struct {
    const ErrorEntry& entry;
    const char* json;
  } cases[] = {
      {ErrUnknown, R"({"error":1,"message":"Unknown error"})"},
      {ErrServiceConnectFailed, R"({"error":2,"message":"Service connect failed"})"},
      {ErrServiceNeedUpdate, R"({"error":3,"message":"Service need update"})"},
      {ErrLastVersionAlready, R"({"error":4,"message":"Last version already"})"},
      {ErrUpdateFailed, R"({"error":5,"message":"Update failed"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResponseError(c.entry).Encode(), c.json);
    EXPECT_EQ(WSResponseError(c.entry), c.json);
    EXPECT_EQ(c.entry.err.Text(), c.entry.message);
  }
}

TEST(Response, MembersAreLeftOutWhenEmptyButDataIsWrittenWhenSet) {
  EXPECT_EQ(Response{}.Encode(), "{}");
  EXPECT_EQ(WSResponse(0), R"({"data":0})");
  EXPECT_EQ(WSResponse(false), R"({"data":false})");
  EXPECT_EQ(WSResponse(""), R"({"data":""})");
  EXPECT_EQ(WSResponse(nlohmann::json::object()), R"({"data":{}})");
  EXPECT_EQ(WSResponse(37), R"({"data":37})");

  Response all;
  all.code = -3;
  all.error = 9;
  all.reason = "r";
  all.message = "m";
  all.data = {{"b", 1}, {"a", nullptr}};
  EXPECT_EQ(all.Encode(), R"({"code":-3,"error":9,"reason":"r","message":"m","data":{"b":1,"a":null}})");
}

TEST(Response, TextThatIsNotUtf8StillEncodes) {
  Response r;
  r.message = "bad \xff byte";
  EXPECT_EQ(r.Encode(), "{\"message\":\"bad \xEF\xBF\xBD byte\"}");
}

TEST(Response, DecodesBackendEnvelopes) {
  const Result<Response> r =
      Response::Decode(R"({"code":0,"error":7,"reason":"","message":"x","data":null,"extra":1})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->error, 7);
  EXPECT_EQ(r->message, "x");
  EXPECT_EQ(r->Encode(), R"({"error":7,"message":"x"})");

  const Result<Response> payload = Response::Decode(R"({"code":4,"reason":"busy","data":[1,{"k":"v"},true,2.5]})");
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->code, 4);
  EXPECT_EQ(payload->reason, "busy");
  EXPECT_EQ(payload->Encode(), R"({"code":4,"reason":"busy","data":[1,{"k":"v"},true,2.5]})");

  const Result<Response> bare = Response::Decode("null");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->Encode(), "{}");
}

TEST(Response, RejectsWhatIsNotAnEnvelope) {
  for (const char* text : {"", "not json", "[1]", R"("text")", R"({"error":"7"})", R"({"code":1.5})",
                           R"({"message":3})", R"({"error":18446744073709551615})"}) {
    EXPECT_FALSE(Response::Decode(text).has_value()) << text;
  }
}

TEST(Response, ExposeErrorFindsTheFirstExposedEntryInTheChain) {
  const Error wrapped = Wrap("download", ErrUpdateFailed.err);
  const Error joined = Join({Error("a"), Wrap("b", ErrLastVersionAlready.err)});
  const struct {
    Error err;
    const ErrorEntry& want;
  } cases[] = {
      {ErrUpdateFailed.err, ErrUpdateFailed}, {wrapped, ErrUpdateFailed},
      {joined, ErrLastVersionAlready},        {Error("Update failed"), ErrUnknown},
      {ErrServiceNeedUpdate.err, ErrUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(&ExposeError(c.err, {ErrUpdateFailed, ErrLastVersionAlready}), &c.want) << c.err.Text();
  }
  EXPECT_EQ(&ExposeError(ErrUpdateFailed.err), &ErrUnknown);
  EXPECT_EQ(
      &ExposeError(Join({ErrLastVersionAlready.err, ErrUpdateFailed.err}), {ErrUpdateFailed, ErrLastVersionAlready}),
      &ErrUpdateFailed);
}

}  // namespace
}  // namespace tolvar
