// The JSON writer: the layout of nested and empty containers, numbers at their limits, and
// strings that must be escaped or repaired to stay valid UTF-8.
#include "host/report/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#if PIVLORN_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

namespace {

std::string StringAlone(std::string_view text) {
  host::ReportOutput out;
  host::JsonWriter w(out);
  w.String(text);
  return out.Text();
}

TEST(JsonWriter, LaysOutNestedAndEmptyContainers) {
  host::ReportOutput out;
  host::JsonWriter w(out);
  w.BeginObject();
  w.Key("list");
  w.BeginArray();
  w.Number(1);
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.EndArray();
  w.Member("none", false);
  w.MemberNull("nothing");
  w.Key("inner");
  w.BeginObject();
  w.Member("least", std::numeric_limits<int64_t>::min());
  w.Member("most", std::numeric_limits<uint64_t>::max());
  w.EndObject();
  w.EndObject();
  w.End();
  EXPECT_EQ(out.Text(),
            "{\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"none\": false,\n"
            "  \"nothing\": null,\n"
            "  \"inner\": {\n"
            "    \"least\": -9223372036854775808,\n"
            "    \"most\": 18446744073709551615\n"
            "  }\n"
            "}\n");
}

TEST(JsonWriter, EscapesAndRepairsStrings) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain text", "\"plain text\""},
      {"a \"quoted\" \\ path", "\"a \\\"quoted\\\" \\\\ path\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1f", 2) + std::string(1, '\0'), "\"\\u0001\\u001f\\u0000\""},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xBE", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xBE\""},
      // Not UTF-8: a lone byte, a cut-off sequence, an overlong form, a surrogate, past U+10FFFF.
      {"a\xFFz", "\"a\xEF\xBF\xBDz\""},
      {"end\xC3", "\"end\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(StringAlone(c.in), c.out) << c.in;
}

// A long text goes out whole, through as many buffers as it takes.
TEST(JsonWriter, LongTextsAreNotCut) {
  std::string text(100000, 'x');
  text[70000] = '"';
  const std::string json = StringAlone(text);
  ASSERT_EQ(json.size(), text.size() + 3);
  EXPECT_EQ(json.substr(70000, 4), "x\\\"x");  // after the opening quote
}

#if PIVLORN_HAVE_JSON
TEST(JsonWriter, EveryAsciiCharacterReadsBack) {
  std::string text;
  for (int c = 1; c < 128; ++c) text += char(c);
  EXPECT_EQ(nlohmann::json::parse(StringAlone(text)).get<std::string>(), text);
}
#endif

}  // namespace
