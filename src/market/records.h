#pragma once
// The records market data travels in: from the service, through the bridge state, to the
// front end. A price is valid when present, finite and greater than zero.

#include <cstdint>
#include <optional>
#include <string>

#include "json/codec.h"

namespace solvarine {

// One asset the system knows.
struct CatalogItem {
  std::string ID;
  std::string Name;    // Persian display name
  std::string NameEN;
  std::string Unit;    // Persian price unit
  std::string UnitEN;
  std::string Category;

  bool operator==(const CatalogItem&) const = default;
};

// One quote of one asset.
struct Rate {
  std::string ID;
  std::string Name;
  std::string NameEN;
  std::string Unit;
  std::string UnitEN;
  std::optional<double> Price;        // toman, or US dollars for the dollar-priced assets
  std::optional<double> TomanPrice;   // the local quote of a dollar-priced asset
  std::optional<double> ChangePercent;
  std::string ObservedAt;             // RFC 3339; may be empty
  bool Stale = false;
  int64_t StaleAfterSeconds = 0;      // 0 or less: the source's default window

  bool operator==(const Rate&) const = default;
};

// One day of an asset's price history, relayed unchanged.
struct HistoryDay {
  std::string Date;
  std::optional<double> Price;
  std::string ObservedAt;
};

// One fired threshold alert. Its JSON keys are the capitalised field names.
struct AlertEvent {
  std::string Asset;
  std::string Kind;  // "above" or "below"
  double Price = 0;
  double Limit = 0;
  std::string Name;
};

// True for a price that is present, finite and greater than zero.
bool validPrice(const std::optional<double>& price);

template <>
struct JsonRecord<CatalogItem> {
  static constexpr auto fields = std::make_tuple(
      field("id", &CatalogItem::ID), field("name", &CatalogItem::Name),
      field("name_en", &CatalogItem::NameEN), field("unit", &CatalogItem::Unit),
      field("unit_en", &CatalogItem::UnitEN), field("category", &CatalogItem::Category));
};

template <>
struct JsonRecord<Rate> {
  static constexpr auto fields = std::make_tuple(
      field("id", &Rate::ID), field("name", &Rate::Name), field("name_en", &Rate::NameEN),
      field("unit", &Rate::Unit), field("unit_en", &Rate::UnitEN), field("price", &Rate::Price),
      omitEmpty("toman_price", &Rate::TomanPrice), field("change_percent", &Rate::ChangePercent),
      field("observed_at", &Rate::ObservedAt), field("is_stale", &Rate::Stale),
      field("stale_after_seconds", &Rate::StaleAfterSeconds));
};

template <>
struct JsonRecord<HistoryDay> {
  static constexpr auto fields =
      std::make_tuple(field("date", &HistoryDay::Date), field("price", &HistoryDay::Price),
                      field("observed_at", &HistoryDay::ObservedAt));
};

template <>
struct JsonRecord<AlertEvent> {
  static constexpr auto fields = std::make_tuple(
      field("Asset", &AlertEvent::Asset), field("Kind", &AlertEvent::Kind),
      field("Price", &AlertEvent::Price), field("Limit", &AlertEvent::Limit),
      field("Name", &AlertEvent::Name));
};

}  // namespace solvarine
