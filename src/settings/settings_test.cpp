/*
 * Feeds JSON text through decodeJSON and normalize, checks the resulting fields, and then checks
 * the theme table. Most cases go through normalized(), which decodes onto a default record, so a
 * case names just the keys it is about and the rest keep their defaults. The catalogue and the
 * city list are small fixtures passed in as arguments, so the expected fallbacks can be read off
 * this page.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include "settings/themes.h"

namespace solvarine {
namespace {

using Ids = std::vector<std::string_view>;

// A catalogue whose first entry is none of the default assets, as the embedded one.
const Ids kCatalog = {"gold-18k", "usd-irt", "eur-irt", "aed-irt", "gbp-irt",
                      "try-irt", "chf-irt", "cny-irt", "jpy-irt", "coin-emami"};
// The first city is the fallback and also the default of Settings::PrayerCity, so a default record
// comes through unchanged.
const Ids kCities = {"112931", "418863", "124665"};

// Returns a value, so it can't use gtest's ASSERT macros, which need a void function. A failed
// decode is therefore reported with its JSON, and the test goes on with whatever the record then
// holds.
Settings normalized(std::string_view json, const Ids& catalog = kCatalog) {
  Settings s;
  auto decoded = decodeJSON(json, s);
  EXPECT_TRUE(decoded) << json;
  s.normalize(catalog, kCities);
  return s;
}

// Compares the whole encoded text, so a renamed key, a changed default or a new field order fails
// here. The three colours are absent because they are empty and declared with omitEmpty.
TEST(Settings, EmptyObjectGivesTheDefaultRecord) {
  EXPECT_EQ(
      R"({"font":"yekan","source":"kovalic","assets":["usd-irt","aed-irt","gold-18k","coin-emami"],"theme":"pearl","language":"fa","calendar":"both","alerts":false,"sound":true,"layout":"standard","popup_position":"top-right","popup_timing":"normal","popup_animation":true,"movement_seconds":30,"movement_colors":true,"price_popup":true,"prayer_sound":true,"prayer_city":"112931","change_sound":true,"desktop_position":"top-right","desktop_dock":false,"drag_enabled":true,"desktop_custom_position":false,"startup":true,"auto_update":true,"topmost":false,"position_x":120,"position_y":90,"thresholds":{}})",
      *encodeJSON(normalized("{}")));
}

// Each row sets one key and reads one string field through a member pointer. Matching is
// case-sensitive, hence "Arad" falls back while "arad" stays. The colour rows miss by length (4, 6
// or 8 bytes instead of 7) or by a bad digit, as in "#abc12g". The Arabic-Indic digits take two
// bytes each in UTF-8, so that value is 13 bytes long and already fails the length check.
TEST(Settings, NormalizeReplacesUnacceptedValues) {
  const struct {
    std::string_view json;
    std::string Settings::*field;
    std::string_view want;
  } cases[] = {
      {R"({"font":"Arad"})", &Settings::Font, "yekan"},
      {R"({"font":"arad"})", &Settings::Font, "arad"},
      {R"({"popup_position":"bottom-left"})", &Settings::PopupPosition, "top-right"},
      {R"({"desktop_position":"bottom-right"})", &Settings::DesktopPosition, "bottom-right"},
      {R"({"popup_timing":"short"})", &Settings::PopupTiming, "normal"},
      {R"({"popup_timing":"extended"})", &Settings::PopupTiming, "extended"},
      {R"({"source":""})", &Settings::Source, "kovalic"},
      {R"({"source":"TGJU"})", &Settings::Source, "kovalic"},
      {R"({"source":"talair"})", &Settings::Source, "talair"},
      {R"({"theme":"MIDNIGHT"})", &Settings::Theme, "pearl"},
      {R"({"theme":"midnight"})", &Settings::Theme, "midnight"},
      {R"({"language":"de"})", &Settings::Language, "fa"},
      {R"({"layout":"wide"})", &Settings::Layout, "standard"},
      {R"({"calendar":"Jalali"})", &Settings::Calendar, "both"},
      {R"({"calendar":"gregorian"})", &Settings::Calendar, "gregorian"},
      {R"({"prayer_city":"999"})", &Settings::PrayerCity, "112931"},
      {R"({"accent":"#aBc12F"})", &Settings::Accent, "#aBc12F"},
      {R"({"accent":"#abc"})", &Settings::Accent, ""},
      {R"({"accent":"abc123"})", &Settings::Accent, ""},
      {R"({"accent":"#abc1234"})", &Settings::Accent, ""},
      {R"({"background":"#abc123 "})", &Settings::Background, ""},
      {R"({"foreground":"#abc123\n"})", &Settings::Foreground, ""},
      {R"({"accent":"#abc12g"})", &Settings::Accent, ""},
      {R"({"accent":" #abc123"})", &Settings::Accent, ""},
      {R"({"accent":"#١٢٣٤٥٦"})", &Settings::Accent, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, normalized(c.json).*c.field) << c.json;
}

// The value of `key` after {key: value} went through normalisation, as JSON text.
std::string normalizedValue(std::string_view key, std::string_view value) {
  // The value is spliced in as raw JSON: strings must bring their own quotes and numbers none.
  Settings s = normalized("{\"" + std::string(key) + "\":" + std::string(value) + "}");
  auto j = parseJSON(*encodeJSON(s));
  // dump() puts the quotes back, so the result compares directly with the JSON literal that went
  // in. The empty string of a failed parse equals none of those literals.
  return j ? j->at(std::string(key)).dump() : "";
}

// Every value an enumerated field accepts must survive normalisation: one missing from a list
// would silently reset the user's choice on the next start.
TEST(Settings, EveryAcceptedValueIsKeptAndAnyOtherFallsBack) {
  const struct {
    std::string_view key;
    std::vector<std::string_view> accepted;  // JSON values, the fallback first
    std::string_view refused;
  } fields[] = {
      {"font", {R"("yekan")", R"("arad")"}, R"("ARAD")"},
      {"source", {R"("kovalic")", R"("tgju")", R"("bonbast")", R"("talair")"}, R"("xe")"},
      {"theme",
       {R"("pearl")", R"("midnight")", R"("emerald")", R"("aurora")", R"("windows")", R"("frost")",
        R"("graphite")", R"("rose")", R"("cobalt")", R"("cloud")"},
       R"("Rose")"},
      {"language", {R"("fa")", R"("en")"}, R"("de")"},
      {"calendar", {R"("both")", R"("jalali")", R"("gregorian")"}, R"("hijri")"},
      {"layout", {R"("standard")", R"("compact")"}, R"("wide")"},
      {"popup_position", {R"("top-right")", R"("bottom-right")"}, R"("top-left")"},
      {"desktop_position", {R"("top-right")", R"("bottom-right")"}, R"("bottom-left")"},
      {"popup_timing", {R"("normal")", R"("long")", R"("extended")"}, R"("short")"},
      {"movement_seconds", {"30", "60", "120"}, "45"},
      {"prayer_city", {R"("112931")", R"("418863")", R"("124665")"}, R"("999")"},
  };
  for (const auto& f : fields) {
    // Going through the encoder as well means the key must work in both directions, not just on
    // decoding.
    for (std::string_view v : f.accepted) EXPECT_EQ(v, normalizedValue(f.key, v)) << f.key;
    // The refused value must land on the first accepted one, so the order of each list above
    // matters.
    EXPECT_EQ(f.accepted.front(), normalizedValue(f.key, f.refused)) << f.key << " " << f.refused;
  }
}

TEST(Settings, NumbersAndSwitches) {
  EXPECT_EQ(30, normalized(R"({"movement_seconds":45})").MovementSeconds);
  EXPECT_EQ(120, normalized(R"({"movement_seconds":120})").MovementSeconds);
  // Docking wins over staying on top: normalize clears Topmost whenever DesktopDock is set and
  // leaves it alone otherwise.
  EXPECT_FALSE(normalized(R"({"desktop_dock":true,"topmost":true})").Topmost);
  EXPECT_TRUE(normalized(R"({"desktop_dock":false,"topmost":true})").Topmost);
  // Positions have no accepted range, so a negative coordinate is kept.
  EXPECT_EQ(-5, normalized(R"({"position_x":-5})").PositionX);
  Settings s;
  // One more than the largest int32_t, 2147483647: the decoder has to refuse it, not wrap it
  // round. Fractions and values of the wrong type fail in decoding too, before normalize could
  // replace them.
  EXPECT_FALSE(decodeJSON(std::string_view(R"({"position_x":2147483648})"), s));
  EXPECT_FALSE(decodeJSON(std::string_view(R"({"position_y":1.5})"), s));
  EXPECT_FALSE(decodeJSON(std::string_view(R"({"font":7})"), s));
}

// In the first row the unknown "a" takes up no place, the next six ids fill the list, and
// "jpy-irt" is dropped although the catalogue has it. A repeated id keeps its first position.
// Lists with nothing usable, whether empty, null or wholly unknown, end at the same four defaults.
TEST(Settings, AssetsKeepSixKnownDistinctIdsOrFallBack) {
  using V = std::vector<std::string>;
  const struct {
    std::string_view json;
    V want;
  } cases[] = {
      {R"({"assets":["a","usd-irt","eur-irt","gbp-irt","try-irt","chf-irt","cny-irt","jpy-irt"]})",
       V{"usd-irt", "eur-irt", "gbp-irt", "try-irt", "chf-irt", "cny-irt"}},
      {R"({"assets":["usd-irt","usd-irt","eur-irt"]})", V{"usd-irt", "eur-irt"}},
      {R"({"assets":["nope","USD-IRT"]})", V{"usd-irt", "aed-irt", "gold-18k", "coin-emami"}},
      {R"({"assets":[]})", V{"usd-irt", "aed-irt", "gold-18k", "coin-emami"}},
      {R"({"assets":null})", V{"usd-irt", "aed-irt", "gold-18k", "coin-emami"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, normalized(c.json).Assets) << c.json;

  // Just one of the four defaults is in this catalogue, and it is preferred to the catalogue's
  // first entry, "x".
  EXPECT_EQ(V{"aed-irt"}, normalized(R"({"assets":["zz"]})", {"x", "aed-irt"}).Assets);
  // With none of the defaults available, the first entry is taken.
  EXPECT_EQ(V{"x"}, normalized(R"({"assets":["zz"]})", {"x"}).Assets);
  // An empty catalogue leaves nothing to select, and with no asset selected the limit on "usd-irt"
  // goes as well.
  Settings empty = normalized(R"({"thresholds":{"usd-irt":{"above":1}}})", {});
  EXPECT_TRUE(empty.Assets.empty());
  EXPECT_TRUE(empty.Thresholds.empty());
  // The empty list must still be written as an array, not left out.
  EXPECT_NE(std::string::npos, encodeJSON(empty)->find(R"("assets":[])"));
}

// The embedded list is never empty; an empty one gives no fallback, so the city stays.
TEST(Settings, PrayerCityStaysWhenThereIsNoCityList) {
  Settings s;
  s.PrayerCity = "999";
  // Called directly because normalized() always passes kCities.
  s.normalize(kCatalog, {});
  EXPECT_EQ("999", s.PrayerCity);
}

// "usd-irt" stays with no limits at all and "aed-irt" with above 100 over below 90. Equal limits,
// crossed limits (90 over 100) and a negative on either side are dropped. "cny-irt" has a valid
// limit and is in the catalogue, but isn't among the selected assets.
TEST(Settings, ThresholdsKeepOnlySelectedConsistentLimits) {
  Settings s = normalized(R"({"assets":["usd-irt","eur-irt","gbp-irt","aed-irt","try-irt","chf-irt"],
      "thresholds":{"usd-irt":{},"eur-irt":{"above":100,"below":100},"gbp-irt":{"above":90,"below":100},
      "aed-irt":{"above":100,"below":90},"try-irt":{"above":-1},"chf-irt":{"below":-1},"cny-irt":{"above":5}}})");
  std::vector<std::string> kept;
  for (const auto& [id, t] : s.Thresholds) kept.push_back(id);
  // The map iterates in key order, so "aed-irt" comes first whatever the order in the JSON.
  EXPECT_EQ((std::vector<std::string>{"aed-irt", "usd-irt"}), kept);
  EXPECT_TRUE(normalized(R"({"thresholds":null})").Thresholds.empty());
}

TEST(Themes, TenThemesWithPersianAndEnglishNames) {
  EXPECT_EQ(10u, themeIDs().size());
  EXPECT_EQ("midnight", themeIDs().front());
  // Themes are checked by position because the ids and the names are returned as separate lists.
  EXPECT_EQ("\u0646\u06cc\u0645\u0647\u200c\u0634\u0628", themeNames("fa").front());
  EXPECT_EQ("Windows blue", themeNames("en")[4]);
  // Only the exact "fa" selects Persian, so "EN" gives English like any other value.
  EXPECT_EQ("Cloud", themeNames("EN")[9]);
}

}  // namespace
}  // namespace solvarine
