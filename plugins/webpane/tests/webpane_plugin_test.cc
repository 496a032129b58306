// The channel's answers that need no web view (argument errors, unknown ids,
// no Flutter view to embed in) and the decision rules, without a display.
// Web views themselves are exercised end to end (tests/e2e).
#include <gtest/gtest.h>

#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

#include "dart_side.h"
#include "webpane/webpane_plugin.h"
#include "webpane_codec.h"
#include "webpane_page_limits.h"
#include "webpane_view.h"

namespace {

using namespace std::string_literals;
using fl_testing::Adopt;
using fl_testing::HeadlessEngine;
using fl_testing::Reply;
using fl_testing::ValuePtr;

// The tests' calls go out under this channel name, so they reach the plug-in only if it answers on
// the same one.
constexpr char kChannel[] = "velmo/webpane";

// A registrar with a messenger but no Flutter view, as a headless engine has.
G_DECLARE_FINAL_TYPE(ViewlessRegistrar,
                     viewless_registrar,
                     TEST,
                     VIEWLESS_REGISTRAR,
                     GObject)

struct _ViewlessRegistrar {
  // Kept first so the pointer to the instance is also a pointer to its GObject and the
  // TEST_VIEWLESS_REGISTRAR cast holds.
  GObject parent_instance;
  // Set by the fixture from the headless engine and handed back by get_messenger; the registrar
  // holds it as a plain pointer with no reference of its own.
  FlBinaryMessenger* messenger;
};

// The lambdas have no captures, so they convert to the interface's function pointers; get_view
// answering NULL is the case that the attach tests expect to end in the "unavailable" error.
void viewless_registrar_iface_init(FlPluginRegistrarInterface* iface) {
  iface->get_messenger = [](FlPluginRegistrar* r) {
    return TEST_VIEWLESS_REGISTRAR(r)->messenger;
  };
  iface->get_texture_registrar = [](FlPluginRegistrar*) -> gpointer {
    return nullptr;
  };
  iface->get_view = [](FlPluginRegistrar*) -> FlView* { return nullptr; };
}

// Registers the type as an FlPluginRegistrar implementation, so FL_PLUGIN_REGISTRAR on an instance
// is valid and the plug-in can be registered with it.
G_DEFINE_TYPE_WITH_CODE(ViewlessRegistrar,
                        viewless_registrar,
                        G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(fl_plugin_registrar_get_type(),
                                              viewless_registrar_iface_init))

void viewless_registrar_class_init(ViewlessRegistrarClass*) {}
// GObject zero-fills instances, so messenger stays NULL until SetUp assigns it.
void viewless_registrar_init(ViewlessRegistrar*) {}

// A standard-codec value built inline: Map({{"id", Str("a")}, ...}).
ValuePtr Str(const char* s) {
  // Each helper makes a new value and hands it to Adopt, so a case list can be built in one
  // expression and is released with the array.
  return Adopt(fl_value_new_string(s));
}
ValuePtr Int(int64_t i) {
  return Adopt(fl_value_new_int(i));
}
ValuePtr Bool(bool b) {
  return Adopt(fl_value_new_bool(b));
}
ValuePtr Null() {
  return Adopt(fl_value_new_null());
}
// Entries are const ValuePtrs and cannot be moved from, so the map is filled with
// fl_value_set_string, which takes its own reference and leaves each ValuePtr to drop its own.
ValuePtr Map(std::initializer_list<std::pair<const char*, ValuePtr>> entries) {
  FlValue* map = fl_value_new_map();
  for (const auto& [key, value] : entries) {
    fl_value_set_string(map, key, value.get());
  }
  return Adopt(map);
}

// Each test gets a fresh headless engine with the plug-in registered on it, so no view or reply
// from one test reaches another.
class WebpanePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The messenger is assigned before registering, the point from which the plug-in can ask for
    // it; the fixture then drops its own reference to the registrar.
    auto* registrar = TEST_VIEWLESS_REGISTRAR(
        g_object_new(viewless_registrar_get_type(), nullptr));
    registrar->messenger = host_.messenger();
    webpane_plugin_register_with_registrar(FL_PLUGIN_REGISTRAR(registrar));
    g_object_unref(registrar);
  }

  // A null ValuePtr sends the call with no arguments at all, the case several tests list first.
  Reply Call(const char* method, const ValuePtr& args) {
    return host_.dart().Call(kChannel, method, args.get());
  }

  // The ASSERT returns only from this helper, so a reply of another kind skips the code and
  // message checks, and the test carries on with its next case; errors here never carry details.
  static void ExpectError(const Reply& reply,
                          const char* code,
                          const char* message) {
    ASSERT_EQ(reply.kind, Reply::Kind::kError);
    EXPECT_EQ(reply.code, code);
    EXPECT_EQ(reply.message, message);
    EXPECT_EQ(reply.details, nullptr);
  }

  // Checks for a success that carries a value of the null type.
  static void ExpectNullSuccess(const Reply& reply) {
    ASSERT_EQ(reply.kind, Reply::Kind::kSuccess);
    ASSERT_NE(reply.value, nullptr);
    EXPECT_EQ(fl_value_get_type(reply.value.get()), FL_VALUE_TYPE_NULL);
  }

  HeadlessEngine host_;
};

// isAvailable answers TRUE even though this registrar has no Flutter view.
TEST_F(WebpanePluginTest, IsAvailableWithoutAViewAndUnknownMethods) {
  Reply available = Call("isAvailable", nullptr);
  ASSERT_EQ(available.kind, Reply::Kind::kSuccess);
  ASSERT_EQ(fl_value_get_type(available.value.get()), FL_VALUE_TYPE_BOOL);
  EXPECT_TRUE(fl_value_get_bool(available.value.get()));

  // evaluateJavaScript with a valid-looking id still gets not-implemented, which is what any
  // method the plug-in does not handle gets.
  EXPECT_EQ(Call("evaluateJavaScript", Map({{"id", Str("a")}})).kind,
            Reply::Kind::kNotImplemented);
}

TEST_F(WebpanePluginTest, AttachNeedsAStringIdAndAUrlOrHtml) {
  // No arguments, a non-map, a map with no id, an int id, an id alone, and url and html both
  // present but not strings: every one must get the same message.
  const ValuePtr cases[] = {
      nullptr,
      Str("a"),
      Map({}),
      Map({{"url", Str("about:blank")}}),
      Map({{"id", Int(7)}, {"url", Str("about:blank")}}),
      Map({{"id", Str("a")}}),
      Map({{"id", Str("a")}, {"url", Int(1)}, {"html", Int(2)}}),
  };
  // SCOPED_TRACE(i) prints the index of the failing case, since the cases have no names of their
  // own.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    ExpectError(Call("attach", cases[i]), "bad_arguments",
                "attach requires an id and a url or an html document");
  }
}

// Each case adds one wrong-typed key to arguments that are otherwise valid, so the error can name
// only that key.
TEST_F(WebpanePluginTest, AttachRefusesKnownOptionsOfTheWrongType) {
  // Checked before the overlay is looked for: no view could be made here
  // anyway, and "unavailable" says the options passed.
  const struct {
    const char* key;
    ValuePtr value;
    const char* message;
  } wrong[] = {
      {"navigationPolicy", Str("true"),
       "attach requires navigationPolicy to be a bool"},
      {"javaScriptEnabled", Int(0),
       "attach requires javaScriptEnabled to be a bool"},
      {"allowsMediaCapture", Int(1),
       "attach requires allowsMediaCapture to be a bool"},
      {"allowsClipboard", Str("no"),
       "attach requires allowsClipboard to be a bool"},
      {"visible", Str("no"), "attach requires visible to be a bool"},
      {"x", Adopt(fl_value_new_float(1.5)), "attach requires x to be an int"},
      {"height", Str("10"), "attach requires height to be an int"},
      {"userScript", Map({}), "attach requires userScript to be a string"},
      {"bridgeName", Bool(true), "attach requires bridgeName to be a string"},
      {"userAgent", Int(1), "attach requires userAgent to be a string"},
      {"url", Int(1), "attach requires url to be a string"},
  };
  // SCOPED_TRACE on the key names the failing option, since all cases share the same id and html.
  for (const auto& w : wrong) {
    SCOPED_TRACE(w.key);
    ExpectError(Call("attach", Map({{"id", Str("a")},
                                    {"html", Str("<p>x</p>")},
                                    {w.key, w.value}})),
                "bad_arguments", w.message);
  }
  // Null is absent, and keys attach does not know are no concern of it.
  ExpectError(Call("attach", Map({{"id", Str("a")},
                                  {"html", Str("<p>x</p>")},
                                  {"navigationPolicy", Null()},
                                  {"width", Null()},
                                  {"unknown", Str("x")}})),
              "unavailable", "no GtkOverlay to embed the web view in");
}

// Both the url form and the html form reach the overlay lookup; an empty string counts as a string
// id.
TEST_F(WebpanePluginTest, AttachWithoutAFlutterViewIsUnavailable) {
  for (const ValuePtr& args :
       {Map({{"id", Str("a")}, {"url", Str("about:blank")}}),
        Map({{"id", Str("")}, {"html", Str("<p>x</p>")}})}) {
    // Getting "unavailable" rather than "bad_arguments" shows both argument sets passed the
    // checks.
    ExpectError(Call("attach", args), "unavailable",
                "no GtkOverlay to embed the web view in");
  }
  // Nothing was attached, so nothing is a duplicate either.
  ExpectError(Call("attach", Map({{"id", Str("a")}, {"url", Str("x:")}})),
              "unavailable", "no GtkOverlay to embed the web view in");
}

// Arguments are checked before the id is looked up; an id that was never attached is answered with
// null success.
TEST_F(WebpanePluginTest, DetachNeedsAStringIdAndForgivesUnknownOnes) {
  // ValuePtr() is the null pointer, so this first case sends the call with no arguments.
  for (const ValuePtr& args : {ValuePtr(), Map({}), Map({{"id", Int(3)}})}) {
    ExpectError(Call("detach", args), "bad_arguments", "detach requires an id");
  }
  // The id is a string with spaces, so it must be taken as it stands and need not look like an id.
  ExpectNullSuccess(Call("detach", Map({{"id", Str("never attached")}})));
}

// Whatever arguments arrive, bad or unknown, both methods answer with null success.
TEST_F(WebpanePluginTest, SetRectAndSetVisibleNeverFail) {
  const ValuePtr cases[] = {
      nullptr,
      Str("a"),
      Map({}),
      Map({{"id", Int(1)}}),
      Map({{"id", Str("unknown")}, {"x", Int(5)}, {"visible", Str("no")}}),
  };
  // Each argument set is sent to both methods in turn.
  for (const ValuePtr& args : cases) {
    ExpectNullSuccess(Call("setRect", args));
    ExpectNullSuccess(Call("setVisible", args));
  }
}

// A missing map, a missing requestId or a requestId that is not a string all get the bad_arguments
// error.
TEST_F(WebpanePluginTest, BridgeReplyNeedsAStringRequestId) {
  const ValuePtr bad[] = {
      nullptr,
      Map({}),
      Map({{"id", Str("a")}}),
      Map({{"id", Str("a")}, {"requestId", Int(0)}}),
  };
  // Every bad case must get this exact code and message.
  for (const ValuePtr& args : bad) {
    ExpectError(Call("bridgeReply", args), "bad_arguments",
                "bridgeReply requires an id and a requestId");
  }
  // A request that does not exist (here: no such view) is no error.
  ExpectNullSuccess(Call("bridgeReply", Map({{"id", Str("a")},
                                             {"requestId", Str("req_0")},
                                             {"result", Str("1")}})));
  // A string requestId without any id is also answered with null success.
  ExpectNullSuccess(Call("bridgeReply", Map({{"requestId", Str("req_0")}})));
}

// After the engine shuts down, a method that worked before is answered with not-implemented.
TEST_F(WebpanePluginTest, ChannelClosesWithTheEngine) {
  // Shuts down the fixture's engine inside the test; teardown still destroys host_ afterwards.
  fl_dart_side_shutdown_engine(host_.engine());
  EXPECT_EQ(Call("isAvailable", nullptr).kind, Reply::Kind::kNotImplemented);
}

// Two codes are not reported, each only in its own domain: a cancelled network load and a load cut
// off by a policy change.
TEST(WebpaneRulesTest, LoadFailuresReportedToDart) {
  struct Case {
    GQuark domain;
    int code;
    gboolean reported;
  } cases[] = {
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, FALSE},
      {WEBKIT_POLICY_ERROR,
       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, FALSE},
      // The same numbers in the other domain are ordinary failures.
      {WEBKIT_POLICY_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, TRUE},
      {WEBKIT_NETWORK_ERROR,
       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, TRUE},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, TRUE},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, TRUE},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, TRUE},
      {G_IO_ERROR, 302, TRUE},
  };
  // Each case gets a fresh GError whose message plays no part in the rule.
  for (const Case& c : cases) {
    // The trace prints the domain's name and the code, since the numbers alone repeat across
    // domains.
    SCOPED_TRACE(testing::Message()
                 << g_quark_to_string(c.domain) << " " << c.code);
    // g_autoptr frees the error at the end of each loop pass.
    g_autoptr(GError) error = g_error_new_literal(c.domain, c.code, "x");
    EXPECT_EQ(webpane_load_failure_is_reported(error), c.reported);
  }
  // A NULL error counts as a failure that is reported.
  EXPECT_TRUE(webpane_load_failure_is_reported(nullptr));
}

// Only a success whose value is the bool true allows the navigation; a string "true", an int 1,
// null, an error, not-implemented and a call that produced no response at all refuse it.
TEST(WebpaneRulesTest, OnlyTheBoolTrueAllowsANavigation) {
  // The lambda owns the new value only for the call and leaves the response to hold its own
  // reference.
  auto success = [](FlValue* value) {
    g_autoptr(FlValue) owned = value;
    return FL_METHOD_RESPONSE(fl_method_success_response_new(owned));
  };
  struct Case {
    const char* what;
    FlMethodResponse* response;
    gboolean allows;
  } cases[] = {
      {"true", success(fl_value_new_bool(true)), TRUE},
      {"false", success(fl_value_new_bool(false)), FALSE},
      {"string", success(fl_value_new_string("true")), FALSE},
      {"int", success(fl_value_new_int(1)), FALSE},
      {"null", success(nullptr), FALSE},
      {"error",
       FL_METHOD_RESPONSE(
           fl_method_error_response_new("denied", "no", nullptr)),
       FALSE},
      {"not implemented",
       FL_METHOD_RESPONSE(fl_method_not_implemented_response_new()), FALSE},
      {"failed call", nullptr, FALSE},
  };
  // The loop takes each case by non-const reference so the response can be released and cleared
  // after it is checked; g_clear_object does nothing for the failed-call case, whose response is
  // NULL.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(webpane_navigation_reply_allows(c.response), c.allows);
    // Releases the response built for this case.
    g_clear_object(&c.response);
  }
}

// A new window may open what the page itself could navigate to: a file URL only from a file page,
// never a javascript URL, and no target without a scheme; scheme case does not matter.
TEST(WebpaneRulesTest, NewWindowTargetsAPageCouldNavigateTo) {
  const struct {
    const char* page;
    const char* target;
    gboolean allowed;
  } cases[] = {
      {"http://a.test/", "http://b.test/x", TRUE},
      {"http://a.test/", "https://b.test/x", TRUE},
      {"http://a.test/", "about:blank", TRUE},
      {"http://a.test/", "file:///etc/passwd", FALSE},
      {"http://a.test/", "FILE:///etc/passwd", FALSE},
      {"about:blank", "file:///etc/passwd", FALSE},
      {nullptr, "file:///etc/passwd", FALSE},
      {"file:///home/page.html", "file:///home/other.html", TRUE},
      {"file:///home/page.html", "javascript:alert(1)", FALSE},
      {"http://a.test/", "JavaScript:alert(1)", FALSE},
      {"http://a.test/", "no scheme", FALSE},
  };
  // The page may be NULL, so the trace prints "(none)" in its place.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.page != nullptr ? c.page : "(none)")
                                    << " -> " << c.target);
    // The first argument is always NULL here, so only the page URL and the target decide.
    EXPECT_EQ(webpane_new_window_target_allowed(nullptr, c.page, c.target),
              c.allowed);
  }
}

// Each termination reason has a fixed camel-case name for Dart.
TEST(WebpaneRulesTest, TerminationReasonNames) {
  EXPECT_STREQ(webpane_termination_reason_name(WEBKIT_WEB_PROCESS_CRASHED),
               "crashed");
  EXPECT_STREQ(
      webpane_termination_reason_name(WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT),
      "exceededMemoryLimit");
  EXPECT_STREQ(
      webpane_termination_reason_name(WEBKIT_WEB_PROCESS_TERMINATED_BY_API),
      "terminatedByApi");
}

// Copies the bytes with their length, so NULs inside them are kept in the comparison.
std::string BytesOf(GBytes* bytes) {
  // Set by g_bytes_get_data to the byte count.
  gsize n;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &n));
  return std::string(data, n);
}

// Calls the codec class's method directly with no GError, so each test sees the bytes exactly as
// that codec makes them.
GBytes* EncodeCall(FlMethodCodec* codec, const char* name, FlValue* args) {
  return FL_METHOD_CODEC_GET_CLASS(codec)->encode_method_call(codec, name, args,
                                                              nullptr);
}

// Text with NULs is written with every byte, and everything else comes out exactly as the standard
// codec writes it.
TEST(WebpaneCodecTest, WritesTextsWholeAndAllElseAsTheStandardCodec) {
  g_autoptr(WebpaneCodec) codec = webpane_codec_new();
  g_autoptr(FlStandardMethodCodec) standard = fl_standard_method_codec_new();
  // Four bytes, two of them NULs, so a C string of it would hold only "a".
  const std::string text("a\0b\0", 4);

  // Without a NUL, texts are ordinary strings, even beside kinds the
  // plug-in never sends.
  g_autoptr(FlValue) plain = fl_value_new_map();
  // "id" is a plain string.
  fl_value_set_string_take(plain, "id", fl_value_new_string("v"));
  // "ab" has no NUL, so it is never recorded as a whole text and this map goes to the standard
  // codec, float included.
  fl_value_set_string_take(plain, "message",
                           webpane_codec_new_text(codec, "ab", 2));
  // A float is a kind this codec never writes itself.
  fl_value_set_string_take(plain, "f", fl_value_new_float(1.5));
  // Encoded by the codec under test.
  g_autoptr(GBytes) mine = EncodeCall(FL_METHOD_CODEC(codec), "m", plain);
  // Encoded by the standard codec for comparison.
  g_autoptr(GBytes) theirs = EncodeCall(FL_METHOD_CODEC(standard), "m", plain);
  // Byte for byte the same as the standard codec's output.
  EXPECT_EQ(BytesOf(mine), BytesOf(theirs));

  // Only kinds Writer knows, plus one text with NULs, so the whole call is written by this codec.
  g_autoptr(FlValue) args = fl_value_new_map();
  fl_value_set_string_take(args, "id", fl_value_new_string("v"));
  fl_value_set_string_take(args, "n", fl_value_new_int(-2));
  fl_value_set_string_take(args, "yes", fl_value_new_bool(true));
  // The text is recorded in the codec, so only this call writes it whole.
  fl_value_set_string_take(
      args, "message", webpane_codec_new_text(codec, text.data(), text.size()));
  // Encoded by this codec because the map holds the recorded text.
  g_autoptr(GBytes) whole = EncodeCall(FL_METHOD_CODEC(codec), "m", args);
  // Traced through Writer: "m" is a string of length 1, then a map of 4 entries; -2 fits 32 bits
  // and goes out as tag 3 with FE FF FF FF; true is the single tag byte 1; the message is tag 7,
  // length 4 and all four bytes.
  EXPECT_EQ(BytesOf(whole),
            "\x07\x01m\x0d\x04"
            "\x07\x02id\x07\x01v"
            "\x07\x01n\x03\xfe\xff\xff\xff"
            "\x07\x03yes\x01"
            "\x07\x07message\x07\x04"s +
                text);
  // Only for the call it was made for.
  g_autoptr(GBytes) again = EncodeCall(FL_METHOD_CODEC(codec), "m", args);
  // The encode before emptied the codec's outgoing table, so "again" equals what the standard
  // codec writes, where the text stops at its first NUL.
  g_autoptr(GBytes) cut = EncodeCall(FL_METHOD_CODEC(standard), "m", args);
  EXPECT_EQ(BytesOf(again), BytesOf(cut));
}

// Strings holding NULs can be read whole after a decode, and only until the next decode.
TEST(WebpaneCodecTest, ReadsTextsWhole) {
  g_autoptr(WebpaneCodec) codec = webpane_codec_new();
  // Another call's texts, forgotten at the next decode.
  const std::string first = "\x07\x01m\x0d\x01\x07\x01t\x07\x03x\0y"s;
  // The first call's bytes: name "m", a one-entry map whose "t" is a three-byte string with a NUL
  // in the middle.
  g_autoptr(GBytes) first_bytes = g_bytes_new(first.data(), first.size());
  // The name is freed right after, since only the arguments matter here.
  gchar* name = nullptr;
  // first_args is freed by hand at the end, because it must outlive the second decode.
  FlValue* first_args = nullptr;
  // Decoded by this codec, so the whole text of "t" is recorded.
  ASSERT_TRUE(FL_METHOD_CODEC_GET_CLASS(codec)->decode_method_call(
      FL_METHOD_CODEC(codec), first_bytes, &name, &first_args, nullptr));
  g_free(name);
  gsize length = 0;
  // The value tree holds only "x", yet the codec gives back all three bytes.
  const gchar* kept = webpane_codec_get_text(
      codec, fl_value_lookup_string(first_args, "t"), &length);
  // All three bytes come back, NUL included.
  EXPECT_EQ(std::string(kept, length), "x\0y"s);

  // A float (aligned to 8 from the start of the message) and a list before
  // the texts; an error text without a NUL.
  // clang-format off
  const std::string call =
      "\x07\x0b" "bridgeReply" "\x0d\x04"
      "\x07\x01" "f" "\x06" "\0\0\0\0\0" "\0\0\0\0\0\0\xf8\x3f"
      "\x07\x01" "l" "\x0c\x02\x00\x07\x01\0"
      "\x07\x06" "result" "\x07\x04" "r\0s\0"
      "\x07\x05" "error" "\x07\x01" "e"s;
  // clang-format on
  g_autoptr(GBytes) bytes = g_bytes_new(call.data(), call.size());
  // The second call's arguments, freed with owned_args.
  FlValue* args = nullptr;
  // Reading this message, name and map header end at byte 14, "f" has its tag at byte 18, so from
  // position 19 Align(8) skips the five zero bytes to 24 before the eight float bytes; the list's
  // string holds a NUL but sits one level down, so it is not kept.
  ASSERT_TRUE(FL_METHOD_CODEC_GET_CLASS(codec)->decode_method_call(
      FL_METHOD_CODEC(codec), bytes, &name, &args, nullptr));
  // The name is freed when the test ends.
  g_autofree gchar* owned_name = name;
  // The arguments are freed when the test ends.
  g_autoptr(FlValue) owned_args = args;
  EXPECT_STREQ(name, "bridgeReply");
  // "result" is a top-level string with NULs, so it is recorded whole.
  const gchar* result = webpane_codec_get_text(
      codec, fl_value_lookup_string(args, "result"), &length);
  // All four bytes come back, the trailing NUL included.
  EXPECT_EQ(std::string(result, length), "r\0s\0"s);
  // "error" has no NUL and was never recorded, so the text comes from the value itself with its
  // strlen length.
  EXPECT_STREQ(webpane_codec_get_text(
                   codec, fl_value_lookup_string(args, "error"), &length),
               "e");
  // The length is strlen of "e".
  EXPECT_EQ(length, 1u);
  // Not a string, so there is no text.
  EXPECT_EQ(
      webpane_codec_get_text(codec, fl_value_lookup_string(args, "f"), &length),
      nullptr);
  // This decode emptied the table of the first call's texts, so first_args' "t" now gives only
  // what the value holds, up to the NUL.
  EXPECT_EQ(webpane_codec_get_text(
                codec, fl_value_lookup_string(first_args, "t"), &length),
            std::string("x"));
  // The length is strlen of "x".
  EXPECT_EQ(length, 1u);
  // Released by hand, as it has no auto pointer.
  fl_value_unref(first_args);
}

// Invalid bytes become U+FFFD (EF BF BD) and NULs stay: FF turns into one replacement, C3 followed
// by "(" is not a full sequence so C3 turns into another, and "(" is kept, 4 bytes becoming 8.
TEST(WebpaneRulesTest, ValidUtf8KeepsNulsAndReplacesTheRest) {
  const std::string cases[][2] = {
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {std::string("\xff\0\xc3(", 4),
       std::string("\xef\xbf\xbd\0\xef\xbf\xbd(", 8)},
      {"", ""},
  };
  // Each input, with its length, must give its expected output; the empty input gives the empty
  // string.
  for (const auto& c : cases) {
    EXPECT_EQ(webpane_valid_utf8(c[0].data(), c[0].size()), c[1]);
  }
}

}  // namespace
