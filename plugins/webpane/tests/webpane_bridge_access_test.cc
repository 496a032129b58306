// The bridge's admission rules and what a web process may send, without a
// web process. Frames themselves are exercised end to end
// (tests/e2e/test_webpane_frames.py).
#include <gtest/gtest.h>

#include <string>

#include "extension/webpane_bridge_protocol.h"
#include "webpane_bridge_access.h"

namespace {

struct AdmitCase {
  const char* origin;
  bool is_main_frame;
  bool same_origin;
  bool admitted;
};

TEST(WebpaneBridgeAccessTest, AdmitsTheMainFrameItsOriginAndListedOrigins) {
  const gchar* listed[] = {"http://127.0.0.1:8001", "null", nullptr};
  const AdmitCase cases[] = {
      {"http://127.0.0.1:8000", true, true, true},
      // The main frame is admitted whatever its origin, opaque too.
      {"null", true, false, true},
      // A frame that can reach the main frame's document is of its origin,
      // opaque ones included (an about:blank frame of an opaque page).
      {"null", false, true, true},
      {"http://127.0.0.1:8001", false, false, true},
      {"http://127.0.0.1:8002", false, false, false},
      // Listing is exact: no prefix, no other scheme or port.
      {"http://127.0.0.1:80011", false, false, false},
      {"https://127.0.0.1:8001", false, false, false},
      {"http://127.0.0.1", false, false, false},
      // Every opaque origin is its own: "null" in the list admits none.
      {"null", false, false, false},
  };
  for (const AdmitCase& c : cases) {
    WebpaneBridgeRequest request;
    request.origin = const_cast<gchar*>(c.origin);
    request.is_main_frame = c.is_main_frame;
    request.same_origin_as_main_frame = c.same_origin;
    EXPECT_EQ(webpane_bridge_admits(listed, request), c.admitted)
        << c.origin << " main " << c.is_main_frame << " same " << c.same_origin;
    if (!c.is_main_frame && !c.same_origin) {
      EXPECT_FALSE(webpane_bridge_admits(nullptr, request)) << c.origin;
    }
  }
}

TEST(WebpaneBridgeAccessTest, OriginsOptionIsAListOfStringsOrAbsent) {
  gchar** origins = nullptr;
  ASSERT_TRUE(webpane_bridge_origins_read(nullptr, &origins));
  EXPECT_EQ(g_strv_length(origins), 0u);
  g_strfreev(origins);

  g_autoptr(FlValue) null_value = fl_value_new_null();
  ASSERT_TRUE(webpane_bridge_origins_read(null_value, &origins));
  EXPECT_EQ(g_strv_length(origins), 0u);
  g_strfreev(origins);

  g_autoptr(FlValue) list = fl_value_new_list();
  fl_value_append_take(list, fl_value_new_string("http://a:1"));
  fl_value_append_take(list, fl_value_new_string("http://b:2"));
  ASSERT_TRUE(webpane_bridge_origins_read(list, &origins));
  ASSERT_EQ(g_strv_length(origins), 2u);
  EXPECT_STREQ(origins[0], "http://a:1");
  EXPECT_STREQ(origins[1], "http://b:2");
  g_strfreev(origins);

  g_autoptr(FlValue) text = fl_value_new_string("http://a:1");
  g_autoptr(FlValue) mixed = fl_value_new_list();
  fl_value_append_take(mixed, fl_value_new_string("http://a:1"));
  fl_value_append_take(mixed, fl_value_new_int(1));
  g_autoptr(FlValue) nested = fl_value_new_list();
  fl_value_append_take(nested, fl_value_new_null());
  for (FlValue* wrong : {text, mixed, nested}) {
    origins = reinterpret_cast<gchar**>(1);
    EXPECT_FALSE(webpane_bridge_origins_read(wrong, &origins));
    EXPECT_EQ(origins, nullptr);
  }
}

TEST(WebpaneBridgeAccessTest, ReadsOnlyRequestsOfTheRightType) {
  const char message[] = "a\0b";
  g_autoptr(GVariant) params = g_variant_ref_sink(g_variant_new(
      "(@aysbb)", g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, message, 3, 1),
      "http://a:1", FALSE, TRUE));
  WebpaneBridgeRequest request;
  ASSERT_TRUE(webpane_bridge_request_read(params, &request));
  gsize length = 0;
  const auto* bytes =
      static_cast<const char*>(g_bytes_get_data(request.message, &length));
  EXPECT_EQ(std::string(bytes, length), std::string(message, 3));
  EXPECT_STREQ(request.origin, "http://a:1");
  EXPECT_FALSE(request.is_main_frame);
  EXPECT_TRUE(request.same_origin_as_main_frame);
  webpane_bridge_request_clear(&request);
  EXPECT_EQ(request.message, nullptr);
  EXPECT_EQ(request.origin, nullptr);

  g_autoptr(GVariant) wrong = g_variant_ref_sink(
      g_variant_new("(ssbb)", "m", "http://a:1", TRUE, TRUE));
  EXPECT_FALSE(webpane_bridge_request_read(wrong, &request));
  EXPECT_FALSE(webpane_bridge_request_read(nullptr, &request));
  EXPECT_EQ(request.origin, nullptr);
}

}  // namespace
