#include "prayer/cities.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace solvarine {
namespace {

const PrayerCity* byID(const std::string& id) {
  for (const PrayerCity& c : prayerCities()) {
    if (c.ID == id) return &c;
  }
  return nullptr;
}

TEST(PrayerCities, TellingRows) {
  const PrayerCity rows[] = {
      {"112931", "تهران", "Tehran", 35.69439, 51.42151},
      {"13562246", "Bāghestān", "Baghestan", 35.64706, 51.13378},
      {"139889", "Būkān", "Bukan", 36.521, 46.2089},
      {"1161724", "چاه بهار", "Chabahar", 25.2919, 60.643},
      {"121380", "پارس آباد", "Parsabad", 39.6482, 47.9174},
      {"116326", "سیه چشمه", "Seyah Cheshmeh", 39.06508, 44.38416},
      {"1159713", "سراوان", "Saravan", 27.37089, 62.33096},
  };
  for (const PrayerCity& want : rows) {
    const PrayerCity* got = byID(want.ID);
    ASSERT_NE(nullptr, got) << want.NameEN;
    EXPECT_EQ(want.Name, got->Name);
    EXPECT_EQ(want.NameEN, got->NameEN);
    EXPECT_EQ(want.Latitude, got->Latitude) << want.NameEN;
    EXPECT_EQ(want.Longitude, got->Longitude) << want.NameEN;
  }
  // The order is part of the data: the first city is the default, the next two follow it.
  // The whole file decodes: a failure part-way would leave a shorter list, silently.
  ASSERT_EQ(543u, prayerCities().size());
  EXPECT_EQ("112931", prayerCities()[0].ID);
  EXPECT_EQ("13562246", prayerCities()[1].ID);
  EXPECT_EQ("139889", prayerCities()[2].ID);
}

TEST(PrayerCities, UniqueDecimalIdsInsideIran) {
  std::set<std::string> ids;
  for (const PrayerCity& c : prayerCities()) {
    EXPECT_TRUE(ids.insert(c.ID).second) << "repeated id " << c.ID;
    EXPECT_EQ(std::string::npos, c.ID.find_first_not_of("0123456789")) << c.ID;
    EXPECT_FALSE(c.ID.empty());
    EXPECT_FALSE(c.Name.empty()) << c.ID;
    EXPECT_FALSE(c.NameEN.empty()) << c.ID;
    // The extremes are the telling rows above.
    EXPECT_TRUE(c.Latitude >= 25.2919 && c.Latitude <= 39.6482) << c.ID;
    EXPECT_TRUE(c.Longitude >= 44.38416 && c.Longitude <= 62.33096) << c.ID;
  }
}

TEST(SelectedPrayerCity, FallsBackToTheFirstCity) {
  const struct {
    std::string id, want;
  } cases[] = {
      {"112931", "Tehran"}, {"", "Tehran"},        {"999", "Tehran"},
      {"1159713", "Saravan"}, {"1159713 ", "Tehran"},  // ids are compared byte for byte
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, selectedPrayerCity(c.id).NameEN) << c.id;
}

}  // namespace
}  // namespace solvarine
