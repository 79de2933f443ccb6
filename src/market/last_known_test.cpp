/*
 * Follows last-known quotes through their life: accepting batches, viewing a selection, filtering
 * a file read back, and a full write and read. Quotes are built by a helper with a valid price and
 * time, and a test spoils what it wants refused. The file tests decode real JSON text first, then
 * run the check with the ids of the embedded catalogue, in the order the result depends on: the
 * version has to be set to 0 before decoding.
 */
#include "market/last_known.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "market/catalog.h"

namespace solvarine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Carries a fraction on purpose: the saved time must come out as 05:34:50 without it.
const absl::Time kAt = absl::FromUnixNanos(1742535290'123456789);  // 2025-03-21T05:34:50.123456789Z

// The default time has an offset, so a test can see that "observed_at" is passed on as the service
// wrote it and not rewritten in UTC.
Rate quote(std::string id, double price, std::string observed = "2025-03-21T05:30:00+03:30") {
  Rate r;
  r.ID = std::move(id);
  r.Price = price;
  r.ObservedAt = std::move(observed);
  return r;
}

std::shared_ptr<const std::vector<Rate>> list(std::vector<Rate> rates) {
  return std::make_shared<const std::vector<Rate>>(std::move(rates));
}

std::vector<std::string> ids(const std::vector<Rate>& rates) {
  std::vector<std::string> out;
  for (const Rate& r : rates) out.push_back(r.ID);
  return out;
}

TEST(LastKnown, EachSourceKeepsItsLastAcceptedListAndAnEmptyOneChangesNothing) {
  // A null snapshot is the state before the first batch and must work as an empty one.
  auto first = withAccepted(nullptr, "kovalic", list({quote("usd-irt", 60000)}), kAt);
  ASSERT_TRUE(first);
  EXPECT_EQ("2025-03-21T05:34:50Z", first->Sources.at("kovalic").SavedAt);

  auto second = withAccepted(first, "tgju", list({quote("eur-irt", 70000)}), kAt + absl::Seconds(1));
  EXPECT_EQ(1u, first->Sources.size());  // replaced whole, never changed in place
  EXPECT_EQ(2u, second->Sources.size());

  // Comparing shared pointers compares addresses, so this demands the very same snapshot back, not
  // an equal copy. An empty list and a null one are treated alike.
  EXPECT_EQ(second, withAccepted(second, "kovalic", list({}), kAt));
  EXPECT_EQ(second, withAccepted(second, "kovalic", nullptr, kAt));
  // The new list replaces the old one whole: usd-irt is gone, not merged with gold-18k.
  auto newer = withAccepted(second, "kovalic", list({quote("gold-18k", 5e6)}), kAt + absl::Seconds(9));
  EXPECT_THAT(ids(*newer->Sources.at("kovalic").Rates), ElementsAre("gold-18k"));
  EXPECT_EQ("2025-03-21T05:34:59Z", newer->Sources.at("kovalic").SavedAt);
}

TEST(LastKnown, TheViewHoldsTheSelectedAssetsOfTheSourceInTheirOrder) {
  auto held = withAccepted(
      nullptr, "kovalic", list({quote("usd-irt", 1), quote("eur-irt", 2), quote("gold-18k", 3)}), kAt);
  // The first row asks for gold-18k before usd-irt although the batch had them the other way
  // round, and for aed-irt, which has no quote and leaves no gap. The other two give no view for
  // different reasons: no selected asset is quoted, or the source has no list.
  const struct {
    std::string source;
    std::vector<std::string> assets;
    std::vector<std::string> want;  // empty: no view at all
  } cases[] = {
      {"kovalic", {"gold-18k", "aed-irt", "usd-irt"}, {"gold-18k", "usd-irt"}},
      {"kovalic", {"aed-irt"}, {}},
      {"tgju", {"usd-irt"}, {}},
  };
  for (const auto& c : cases) {
    auto view = lastKnownFor(*held, c.source, c.assets);
    // No view at all is expected here, not a view with an empty list.
    if (c.want.empty()) {
      EXPECT_FALSE(view) << c.source << " " << c.assets[0];
      continue;
    }
    ASSERT_TRUE(view) << c.source;
    EXPECT_EQ(c.want, ids(view->Rates));
    EXPECT_EQ("kovalic", view->Source);
    EXPECT_EQ("2025-03-21T05:34:50Z", view->SavedAt);
  }
  // Fixes the exact JSON of a view: key order, null for a missing change, and no "toman_price" key
  // when that price is unset.
  EXPECT_EQ(R"({"source":"kovalic","saved_at":"2025-03-21T05:34:50Z","rates":[{"id":"usd-irt","name":"",)"
            R"("name_en":"","unit":"","unit_en":"","price":1,"change_percent":null,)"
            R"("observed_at":"2025-03-21T05:30:00+03:30","is_stale":false,"stale_after_seconds":0}]})",
            *encodeJSON(*lastKnownFor(*held, "kovalic", {"usd-irt"})));
}

// A file as read back: what it keeps, and what it says it dropped.
TEST(LastKnown, AFileReadBackKeepsOnlyWhatTheBridgeCouldHaveAccepted) {
  const std::string usd = R"({"id":"usd-irt","price":60000,"observed_at":"2025-03-21T05:30:00Z"})";
  const std::string eur = R"({"id":"eur-irt","price":70000,"observed_at":"2025-03-21T05:30:00Z"})";
  // Writes the current version, so the rows built with it get past the version check and exercise
  // the filtering.
  auto file = [](const std::string& sources) { return R"({"version":1,"sources":{)" + sources + "}}"; };
  auto source = [](const std::string& id, const std::string& rates, const std::string& savedAt =
                                                                        "2025-03-21T05:34:50Z") {
    return "\"" + id + R"(":{"saved_at":")" + savedAt + R"(","rates":[)" + rates + "]}";
  };
  // The foreign row has no "version" key, so the 0 set before decoding survives and is what the
  // message reports. Two bad quotes of one source give a single note, as damage is recorded once
  // per source. The asset missing from the catalogue vanishes with an empty note. When the one
  // source in a file is dropped, the check still succeeds and keeps nothing.
  const struct {
    std::string name;
    std::string text;
    std::string kept;  // "source:id,id source:id", or "error: ..." for a file refused whole
    std::string dropped;
  } cases[] = {
      {"whole", file(source("kovalic", usd + "," + eur) + "," + source("tgju", eur)),
       "kovalic:usd-irt,eur-irt tgju:eur-irt", ""},
      {"another version", R"({"version":2,"sources":{}})", "error: not a file of last-known quotes (version 2)", ""},
      {"foreign", R"({"theme":"rose"})", "error: not a file of last-known quotes (version 0)", ""},
      {"unknown source", file(source("nosuch", usd) + "," + source("tgju", eur)), "tgju:eur-irt",
       "the quotes of an unknown price source \"nosuch\""},
      {"unreadable saved_at", file(source("tgju", eur, "yesterday")), "",
       "the quotes of tgju, saved at an unreadable time"},
      {"bad quotes", file(source("kovalic", usd + R"(,{"id":"eur-irt","price":0,"observed_at":"2025-03-21T05:30:00Z"},)"
                                                  R"({"id":"gold-18k","price":1,"observed_at":""})")),
       "kovalic:usd-irt", "quotes of kovalic without a valid price or time"},
      {"asset not in the catalogue",
       file(source("kovalic", usd + R"(,{"id":"xag-usd","price":1,"observed_at":"2025-03-21T05:30:00Z"})")),
       "kovalic:usd-irt", ""},
  };
  for (const auto& c : cases) {
    lastKnownQuotes read;
    read.Version = 0;  // as the loader reads: a file without one is no file of these
    ASSERT_TRUE(decodeJSON(std::string_view(c.text), read)) << c.name;
    // Starts with a text that no row expects, so a successful check has to overwrite it even when
    // there is nothing to report.
    std::string dropped = "unchanged";
    // The ids are views into a temporary catalogue, which lives until the end of this full
    // expression and so outlasts the call. Storing the ids in a variable first would leave them
    // dangling.
    auto checked = checkLastKnown(std::move(read), catalogIDs(offlineCatalog()), dropped);
    std::string kept;
    if (!checked) {
      kept = "error: " + checked.error().message;
    } else {
      for (const auto& [id, l] : checked->Sources) {
        kept += (kept.empty() ? "" : " ") + id + ":";
        // A trailing ':' means no quote of this source has been written yet, so the first one goes
        // without a comma.
        for (const Rate& r : *l.Rates) kept += (kept.back() == ':' ? "" : ",") + r.ID;
      }
      // Compared just for accepted files: a refused one returns before setting the note, so
      // `dropped` still reads "unchanged" there.
      EXPECT_EQ(c.dropped, dropped) << c.name;
    }
    EXPECT_EQ(c.kept, kept) << c.name;
  }
}

TEST(LastKnown, WhatIsWrittenReadsBackTheSame) {
  // Sets the optional fields too, with fractional and negative numbers, so a value lost or rounded
  // on the way to text and back shows up; the second quote leaves them unset.
  Rate full = quote("tether", 1.0002);
  full.TomanPrice = 61234.5;
  full.ChangePercent = -0.25;
  full.Name = "تتر";
  full.StaleAfterSeconds = 600;
  auto held = withAccepted(nullptr, "talair", list({full, quote("usd-irt", 60000)}), kAt);
  // Indented text must decode just like the compact form used in the other tests.
  auto text = encodeJSON(*held, /*indent=*/true);
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, HasSubstr("\"version\": 1"));
  lastKnownQuotes read;
  // Cleared so that the version has to come from the text; the default of the struct would hide a
  // version that was never written.
  read.Version = 0;
  ASSERT_TRUE(decodeJSON(std::string_view(*text), read));
  std::string dropped;
  auto checked = checkLastKnown(std::move(read), catalogIDs(offlineCatalog()), dropped);
  ASSERT_TRUE(checked);
  EXPECT_EQ("", dropped);
  // Dereferenced to compare the quotes by value, since the list read back is a different object.
  EXPECT_EQ(*held->Sources.at("talair").Rates, *checked->Sources.at("talair").Rates);
  EXPECT_EQ(held->Sources.at("talair").SavedAt, checked->Sources.at("talair").SavedAt);
}

}  // namespace
}  // namespace solvarine
