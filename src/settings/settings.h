#pragma once
// The user's preferences. Every record that enters the bridge passes through normalize first,
// so the rest of the system may rely on each field holding one of its accepted values.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "settings/price_sources.h"

namespace solvarine {

// Alert limits of one asset, in the unit of its "price"; 0 means no limit on that side.
struct Threshold {
  double Above = 0;
  double Below = 0;

  bool operator==(const Threshold&) const = default;
};

struct Settings {
  std::string Font = "yekan";
  std::string Source{kDefaultPriceSource};
  std::vector<std::string> Assets = {"usd-irt", "aed-irt", "gold-18k", "coin-emami"};
  std::string Theme = "pearl";
  std::string Language = "fa";
  std::string Calendar = "both";
  std::string Background;
  std::string Foreground;
  std::string Accent;
  bool Alerts = false;
  bool Sound = true;
  std::string Layout = "standard";
  std::string PopupPosition = "top-right";
  std::string PopupTiming = "normal";
  bool PopupAnimation = true;
  int64_t MovementSeconds = 30;
  bool MovementColors = true;
  bool PricePopup = true;
  bool PrayerSound = true;
  std::string PrayerCity = "112931";
  bool ChangeSound = true;
  std::string DesktopPosition = "top-right";
  bool DesktopDock = false;
  bool DragEnabled = true;
  bool DesktopCustomPosition = false;
  bool Startup = true;
  bool AutoUpdate = true;
  bool Topmost = false;
  int32_t PositionX = 120;
  int32_t PositionY = 90;
  std::map<std::string, Threshold> Thresholds;

  bool operator==(const Settings&) const = default;

  // Replaces every value it does not accept with its fallback. Asset ids are checked against
  // `catalog` (the catalogue's ids in its order), the prayer city against `prayerCities` (the
  // first is the fallback), everything else against the settings' own tables. Never fails.
  void normalize(std::span<const std::string_view> catalog,
                 std::span<const std::string_view> prayerCities);
};

// True for "#" followed by exactly six hexadecimal digits.
bool validColor(const std::string& s);

template <>
struct JsonRecord<Threshold> {
  static constexpr auto fields =
      std::make_tuple(omitEmpty("above", &Threshold::Above), omitEmpty("below", &Threshold::Below));
};

template <>
struct JsonRecord<Settings> {
  static constexpr auto fields = std::make_tuple(
      field("font", &Settings::Font), field("source", &Settings::Source),
      field("assets", &Settings::Assets), field("theme", &Settings::Theme),
      field("language", &Settings::Language), field("calendar", &Settings::Calendar),
      omitEmpty("background", &Settings::Background),
      omitEmpty("foreground", &Settings::Foreground), omitEmpty("accent", &Settings::Accent),
      field("alerts", &Settings::Alerts), field("sound", &Settings::Sound),
      field("layout", &Settings::Layout), field("popup_position", &Settings::PopupPosition),
      field("popup_timing", &Settings::PopupTiming),
      field("popup_animation", &Settings::PopupAnimation),
      field("movement_seconds", &Settings::MovementSeconds),
      field("movement_colors", &Settings::MovementColors),
      field("price_popup", &Settings::PricePopup), field("prayer_sound", &Settings::PrayerSound),
      field("prayer_city", &Settings::PrayerCity), field("change_sound", &Settings::ChangeSound),
      field("desktop_position", &Settings::DesktopPosition),
      field("desktop_dock", &Settings::DesktopDock),
      field("drag_enabled", &Settings::DragEnabled),
      field("desktop_custom_position", &Settings::DesktopCustomPosition),
      field("startup", &Settings::Startup), field("auto_update", &Settings::AutoUpdate),
      field("topmost", &Settings::Topmost), field("position_x", &Settings::PositionX),
      field("position_y", &Settings::PositionY), field("thresholds", &Settings::Thresholds));
};

}  // namespace solvarine
