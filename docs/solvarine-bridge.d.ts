/**
 * The solvarine-bridge line protocol, generated from docs/protocol.schema.json by
 * scripts/gen-types.sh. Do not edit: change the schema and run the script again.
 *
 * Output is every line the bridge writes, Command every line the front end sends,
 * Methods[M]["params"] / Methods[M]["result"] (ParamsOf<M>, ResultOf<M>) the params and result
 * of each method, Events[E] the payload of each event, and ErrorMessage every error a response
 * can carry.
 */

/**
 * Any line on the channel: a command on standard input or a line the bridge writes on standard output.
 */
export type Line = Command | Output;
/**
 * One command line for the bridge, at most 65,535 bytes before the "\n" (a longer line ends the process). Each command gets exactly one response, in the order the commands were sent; the next command is read only after the previous one was answered, so a command waiting for the service ("refresh", "history", "convert", "announcement"; at most 25 seconds) holds up the ones behind it. Events may arrive between a command and its response. The bridge is lenient on input: keys match without regard to letter case ({"ID":4,"METHOD":"snapshot"} works) and keys it does not know are ignored; this schema describes the canonical form, with lower-case keys and no others. Method names are case-sensitive: "Snapshot" fails with "unknown method". A line that is not a JSON object of this shape (empty, broken JSON, trailing text, an array, an "id" that is a string, a fraction or beyond 64 bits, a "method" that is not a string) is answered {"error":"invalid command","id":0} and nothing runs.
 */
export type Command =
  | SnapshotCommand
  | RefreshCommand
  | SettingsCommand
  | HistoryCommand
  | ConvertCommand
  | CalendarCommand
  | SaveReminderCommand
  | DeleteReminderCommand
  | AnnouncementCommand;
/**
 * The command's id, chosen by the front end and echoed in its response: a signed 64-bit integer (stay below 2^53 in JavaScript). A command without one is answered with id 0, and so is a line that is not a command at all, so give every command its own id other than 0.
 */
export type RequestId = number;
/**
 * The widget's font.
 */
export type Font = "yekan" | "arad";
/**
 * A price source. "kovalic" is the default.
 */
export type Source = "kovalic" | "tgju" | "bonbast" | "talair";
/**
 * An asset id from the catalogue: lower-case letters and digits in groups joined by hyphens, such as "usd-irt", "gold-18k", "coin-emami", "bitcoin". Compared exactly, case included. One of the ids compiled into the program ($defs/knownAssetId) or one the service added to the catalogue later.
 */
export type AssetId =
  | KnownAssetId
  | (string & {});
/**
 * The ids of the catalogue compiled into the program, in catalogue order. The service may add others at run time; they come in the snapshot's "catalog".
 */
export type KnownAssetId =
  | "gold-18k"
  | "gold-24k"
  | "gold-ounce"
  | "silver-ounce"
  | "gold-mithqal"
  | "coin-emami"
  | "coin-old"
  | "coin-half"
  | "coin-quarter"
  | "coin-gram"
  | "usd-irt"
  | "eur-irt"
  | "aed-irt"
  | "gbp-irt"
  | "try-irt"
  | "chf-irt"
  | "cny-irt"
  | "jpy-irt"
  | "krw-irt"
  | "cad-irt"
  | "aud-irt"
  | "nzd-irt"
  | "sgd-irt"
  | "inr-irt"
  | "pkr-irt"
  | "iqd-irt"
  | "syp-irt"
  | "afn-irt"
  | "dkk-irt"
  | "sek-irt"
  | "nok-irt"
  | "sar-irt"
  | "qar-irt"
  | "omr-irt"
  | "kwd-irt"
  | "bhd-irt"
  | "myr-irt"
  | "thb-irt"
  | "hkd-irt"
  | "rub-irt"
  | "azn-irt"
  | "amd-irt"
  | "gel-irt"
  | "kgs-irt"
  | "tjs-irt"
  | "tmt-irt"
  | "bitcoin"
  | "ethereum"
  | "brent"
  | "tether"
  | "solana"
  | "binancecoin"
  | "ripple"
  | "dogecoin"
  | "cardano";
/**
 * One of the ten themes, in the order the snapshot lists them.
 */
export type ThemeId =
  | "midnight"
  | "pearl"
  | "emerald"
  | "aurora"
  | "windows"
  | "frost"
  | "graphite"
  | "rose"
  | "cobalt"
  | "cloud";
/**
 * The user's language: Persian ("fa", the default) or English ("en"). It picks the names in alerts, the digits and separators of converted amounts, the digits of the snapshot's date and the theme names.
 */
export type Language = "fa" | "en";
/**
 * Which calendar the snapshot's date uses: "jalali", "gregorian" or "both" (Jalali, then Gregorian).
 */
export type CalendarChoice = "jalali" | "gregorian" | "both";
/**
 * A colour: "#" and exactly six hexadecimal digits, either case.
 */
export type HexColor = `#${string}`;
/**
 * The widget's layout.
 */
export type Layout = "standard" | "compact";
/**
 * Where a window sits on the screen.
 */
export type ScreenCorner = "top-right" | "bottom-right";
/**
 * How long pop-ups stay.
 */
export type PopupTiming = "normal" | "long" | "extended";
/**
 * How many seconds a price movement stays coloured.
 */
export type MovementSeconds = 30 | 60 | 120;
/**
 * The id of a prayer city of the snapshot's "cities": decimal digits, compared exactly.
 */
export type CityId = string;
/**
 * A currency of the converter: "irt" (toman), "irr" (rial, a tenth of a toman) or any catalogue asset id.
 */
export type CurrencyId = ("irt" | "irr") | AssetId;
/**
 * A Gregorian civil date, yyyy-mm-dd, with a four-digit year and two-digit month and day; dates are Tehran dates.
 */
export type IsoDate = `${number}-${number}-${number}`;
/**
 * A reminder's label colour.
 */
export type ReminderColor = "teal" | "blue" | "gold" | "rose" | "violet";
/**
 * An instant as RFC 3339 text: yyyy-mm-ddThh:mm:ss, optional fractional seconds (1 to 9 digits), then "Z" or an offset such as +03:30. Compare as instants; the offset varies with who wrote it. 0001-01-01T00:00:00Z stands for "never" or "none".
 */
export type Timestamp = `${number}-${number}-${number}T${number}:${number}:${string}`;
/**
 * An announcement id: a positive decimal number below 2^64 written as a string, with no sign and no leading zero.
 */
export type AnnouncementId = string;
/**
 * Any line the bridge writes: the response to a command, or an unasked event. Compact JSON followed by "\n"; "<", ">" and "&" inside strings are escaped as \u003c, \u003e and \u0026, U+2028 and U+2029 as \u2028 and \u2029. Objects the bridge assembles (envelopes, the snapshot, event payloads) have their keys in ascending byte order; records (settings, quotes, catalogue entries, reminders, cities, articles) keep their own key order. Tell the kinds apart by key: "event" for an event, "error" for a failed command, otherwise a successful response.
 */
export type Output = SuccessResponse | ErrorResponse | BridgeEvent;
/**
 * The asset's daily prices as the service listed them, at most 30; null when the service's reply had no list.
 */
export type HistoryDays = HistoryDay[] | null;
/**
 * A Jalali date, yyyy/mm/dd, always with ASCII digits.
 */
export type JalaliDate = `${number}/${number}/${number}`;
/**
 * One of the three prayer times the bridge knows.
 */
export type PrayerName = "fajr" | "dhuhr" | "maghrib";
/**
 * A Tehran clock time, hh:mm, 24-hour, ASCII digits.
 */
export type ClockTime = `${number}:${number}`;
/**
 * Every reminder after the change, in list order; [] when none is left.
 *
 * @maxItems 1000
 */
export type ReminderList = Reminder[];
/**
 * Every message an error response can carry: exact texts, and four families that carry a value (an asset id, an HTTP status and path, the decoder's field and reason, the system's operation, path and reason). Map each exact text, or each family by its start, to the front end's own words; treat a message outside this list (a newer bridge) like "network request failed".
 */
export type ErrorMessage =
  // Any line: not a command at all (answered with id 0), or a method the bridge does not have.
  | "invalid command"
  | "unknown method"
  // Any request to the market-data service ("refresh", "history", "convert", "announcement"): no answer, TLS failure, time-out or the 25-second command deadline; a reply that cannot be used; the device's enrolment and request signing.
  | "network request failed"
  | "invalid response"
  | "invalid challenge"
  | "invalid enrollment"
  | "invalid device key"
  | "invalid service host"
  | "could not make device key"
  | "could not encode device key"
  | "could not encode public key"
  | "could not sign request"
  | "secure random source failed"
  // refresh: a quote the service sent cannot be used; the quotes stay as they were.
  | "invalid stream message"
  | "duplicate rate"
  | "invalid price"
  | "invalid change percent"
  | "invalid observation time"
  // history: "days" is not 1, 7 or 30.
  | "invalid period"
  // convert.
  | "invalid converter source"
  | "invalid conversion amount"
  | "invalid currency pair"
  | "quote unavailable"
  | "conversion outside supported range"
  // calendar, in the order they are checked.
  | "invalid date: want yyyy-mm-dd"
  | "invalid date: no such day"
  | "invalid calendar offset"
  | "invalid date: out of range"
  // saveReminder: the first rule broken, in this order; "unsupported reminder file" when 1,000 reminders are already stored.
  | "invalid reminder date"
  | "invalid reminder text"
  | "invalid reminder details"
  | "invalid reminder schedule"
  | "invalid delivery state"
  | "unsupported reminder file"
  | "duplicate reminder"
  // announcement: a malformed id (nothing sent), or an article the service sent that cannot be used.
  | "invalid announcement"
  | "invalid announcement response"
  // convert: no usable quote of that asset ("local quote": its toman price is unusable).
  | `quote unavailable: ${string}`
  // Any request to the service: a reply with another status than 200, and the path asked.
  | `server returned HTTP ${number} (/${string})`
  // The decoder: a value of the wrong JSON type in the params (or in the service's reply), with the field's path when there is one.
  | `invalid JSON value${string}: ${string}`
  // The system: a data file (settings.json, reminders.json, identity.json) that cannot be written, or no random id for a reminder: "<operation> <path>: <reason>".
  | `${"open" | "read" | "write" | "stat" | "mkdir" | "chmod" | "sync" | "close" | "rename"} ${string}: ${string}`;
/**
 * An unasked line: {"data": payload, "event": name}. "ready" comes first, once; the others at any time after it, also between a command and its response.
 */
export type BridgeEvent =
  | ReadyEvent
  | RatesEvent
  | CatalogEvent
  | ConnectionEvent
  | PrayerEvent
  | ReminderEvent
  | NewsEvent;
/**
 * "above": the price rose to the upper limit or past it; "below": it fell to the lower limit or past it.
 */
export type AlertKind = "above" | "below";
/**
 * The catalogue entries of one price fetch, exactly as the service sent them (at most 100); null when the reply had none.
 */
export type ReceivedCatalog = ReceivedCatalogItem[] | null;
/**
 * true: the live stream is set up; false: a stream or a stream attempt ended.
 */
export type ConnectionState = boolean;

/**
 * Asks for the snapshot. Never fails.
 */
export interface SnapshotCommand {
  id: RequestId;
  method: "snapshot";
  params?: NoParams;
}
/**
 * The method takes no params; any that are sent are ignored.
 */
export type NoParams = Record<string, never>;
/**
 * Fetches the selected assets' quotes and the catalogue at once, whether or not the live stream is up; new catalogue entries are merged, a "rates" event is written before the response, and the result is the snapshot. On failure the quotes stay as they were. In fixture mode it fetches nothing and only returns the snapshot.
 */
export interface RefreshCommand {
  id: RequestId;
  method: "refresh";
  params?: NoParams;
}
/**
 * Changes settings; the result is the snapshot after the change. settings.json is written first; the live feed is then restarted ("connection" false twice when the stream was up), also when nothing changed.
 */
export interface SettingsCommand {
  id: RequestId;
  method: "settings";
  params?: SettingsParams;
}
/**
 * Any subset of the settings keys; every key sent replaces that setting, every key left out keeps its value. {} changes nothing (the settings are still saved and the live feed restarted). "assets" replaces the whole list; "thresholds" is merged: each asset named replaces that asset's whole entry, assets not named keep theirs, and null clears the map (null for "assets" restores the default assets). A value of the wrong JSON type fails the whole command and changes nothing. A value of the right type that the bridge does not accept is cleaned, never refused: an unknown font, theme, source, language, layout or position falls back to its default; unknown, repeated and surplus (beyond the sixth) asset ids are dropped, and when none is left the default assets are used; a malformed colour clears it; a threshold with a negative limit, with "above" not greater than "below", or for an asset not selected is removed; desktop_dock true forces topmost false. Read the result's settings rather than assuming what was sent.
 */
export interface SettingsParams {
  font?: Font;
  /**
   * Changing the source clears the quotes (the snapshot's "rates" is null) until the new source's arrive.
   */
  source?: Source;
  /**
   * The new list of selected assets, replacing the old one; quotes of assets left out are dropped.
   */
  assets?: AssetId[] | null;
  theme?: ThemeId;
  language?: Language;
  calendar?: CalendarChoice;
  /**
   * A colour, or "" to clear it.
   */
  background?: HexColor | "";
  /**
   * A colour, or "" to clear it.
   */
  foreground?: HexColor | "";
  /**
   * A colour, or "" to clear it.
   */
  accent?: HexColor | "";
  alerts?: boolean;
  sound?: boolean;
  layout?: Layout;
  popup_position?: ScreenCorner;
  popup_timing?: PopupTiming;
  popup_animation?: boolean;
  movement_seconds?: MovementSeconds;
  movement_colors?: boolean;
  price_popup?: boolean;
  prayer_sound?: boolean;
  /**
   * An id from the snapshot's "cities"; any other falls back to "112931".
   */
  prayer_city?: CityId;
  change_sound?: boolean;
  desktop_position?: ScreenCorner;
  desktop_dock?: boolean;
  drag_enabled?: boolean;
  desktop_custom_position?: boolean;
  startup?: boolean;
  auto_update?: boolean;
  topmost?: boolean;
  /**
   * A value beyond the signed 32-bit range fails the command.
   */
  position_x?: number;
  /**
   * A value beyond the signed 32-bit range fails the command.
   */
  position_y?: number;
  /**
   * Alert limits to set, by asset id, merged into the current ones; null clears them all. Limits are in the unit of the quote's "price"; 0 or left out means no limit on that side.
   */
  thresholds?: {
    [k: string]: {
      above?: number;
      below?: number;
    };
  } | null;
}
/**
 * Fetches an asset's daily prices from the service (also in fixture mode).
 */
export interface HistoryCommand {
  id: RequestId;
  method: "history";
  params: HistoryParams;
}
/**
 * An asset and a period. The price source is the settings' "source".
 */
export interface HistoryParams {
  asset: AssetId;
  /**
   * 1, 7 or 30; anything else (absent included) fails with "invalid period" and sends nothing.
   */
  days: 1 | 7 | 30;
}
/**
 * Converts an amount in exact arithmetic with quotes fetched for it (also in fixture mode).
 */
export interface ConvertCommand {
  id: RequestId;
  method: "convert";
  params: ConvertParams;
}
/**
 * An amount to convert with fresh quotes from one price source. The quotes the pair needs are fetched for every conversion, also in fixture mode; none for irt to irr or from equal to to.
 */
export interface ConvertParams {
  /**
   * The price source to ask; "" or left out means "kovalic". Case-sensitive: anything else fails with "invalid converter source". The settings' source plays no part.
   */
  source?: Source | "";
  /**
   * The amount as the user typed it: ASCII, Persian or Arabic-Indic digits; "," or "٬" between groups of exactly three; "." or "٫" before 1 to 12 decimals; blanks around it allowed; at most 10^15. No sign, no exponent. Anything else fails with "invalid conversion amount".
   */
  amount: string;
  from: CurrencyId;
  to: CurrencyId;
  /**
   * true: when the service cannot be reached (no connection, a TLS failure, a time-out; not an answer of the service such as an HTTP status), answer from the last quotes the bridge accepted from "source" (live feed or "refresh", in this run or an earlier one) if every quote the pair needs is there: the result then has "last_known" true and "stale" true. Otherwise, and when false or left out, the answer is the one without it ("network request failed").
   */
  allow_last_known?: boolean;
}
/**
 * Builds one Jalali month for the calendar page. Reads and changes no state.
 */
export interface CalendarCommand {
  id: RequestId;
  method: "calendar";
  params?: CalendarParams;
}
/**
 * Which month to show. {} shows the current Tehran month.
 */
export interface CalendarParams {
  /**
   * Any day of the month to start from; "" or left out for today in Tehran. A malformed date fails with "invalid date: want yyyy-mm-dd", a day that does not exist with "invalid date: no such day".
   */
  date?: IsoDate | "";
  /**
   * 0 (or left out) for that month, negative for the month before, positive for the month after; only the sign counts. Beyond ±1200 fails with "invalid calendar offset".
   */
  delta?: number;
}
/**
 * Adds or replaces a reminder; the result is the whole list. reminders.json is written before the answer; on any error nothing changes.
 */
export interface SaveReminderCommand {
  id: RequestId;
  method: "saveReminder";
  params: SaveReminderParams;
}
/**
 * One reminder to add or replace: the keys of a stored reminder. Without "id" (or with "") it is added last under a fresh id; with the id of a stored reminder it replaces that one in place. A reminder from the snapshot or a reminder list can be sent back with changes: its "sent" and "last_sent" are ignored. An edit that keeps date, hour, minute, repeat, interval_minutes and silent keeps the delivery progress; any other edit starts the reminder over. Keys left out are empty (0 for numbers), so a reminder without "repeat" fails with "invalid reminder schedule".
 */
export interface SaveReminderParams {
  /**
   * A stored reminder's id to replace it; "" or left out for a new reminder.
   */
  id?: string;
  /**
   * Year 1900 to 2200, else "invalid reminder date".
   */
  date: IsoDate;
  /**
   * 1 to 140 characters, not only white space, else "invalid reminder text".
   */
  title: string;
  /**
   * Up to 2,000 characters, else "invalid reminder text".
   */
  notes?: string;
  /**
   * "" or an absolute http or https URL with a host and no user name, at most 2,048 bytes, else "invalid reminder details".
   */
  link?: string;
  /**
   * Up to 300 characters, else "invalid reminder details".
   */
  location?: string;
  /**
   * A label colour or ""; case-sensitive, else "invalid reminder details".
   */
  color?: ReminderColor | "";
  /**
   * True keeps the reminder without ever delivering it.
   */
  silent?: boolean;
  hour: number;
  minute: number;
  repeat: number;
  interval_minutes: number;
  /**
   * Ignored.
   */
  sent?: number;
  /**
   * Ignored, but when present it must be RFC 3339 text (or null), or the command fails.
   */
  last_sent?: Timestamp | null;
}
/**
 * Removes a reminder; the result is the remaining list. reminders.json is always rewritten.
 */
export interface DeleteReminderCommand {
  id: RequestId;
  method: "deleteReminder";
  params: DeleteReminderParams;
}
/**
 * The id of the reminder to remove. An id that matches none is not an error: the list comes back unchanged.
 */
export interface DeleteReminderParams {
  id: string;
}
/**
 * Fetches an announcement's full article from the service (also in fixture mode).
 */
export interface AnnouncementCommand {
  id: RequestId;
  method: "announcement";
  params: AnnouncementParams;
}
/**
 * The id of an announcement (from a "news" event) whose article to fetch. Fetching does not mark it as seen.
 */
export interface AnnouncementParams {
  /**
   * Anything else (absent included) fails with "invalid announcement" and sends nothing.
   */
  id: AnnouncementId;
}
/**
 * A command succeeded. "data" is the method's result (see $defs/methods): the snapshot for "snapshot", "refresh" and "settings"; a list of history days or null for "history"; a conversion for "convert"; a month for "calendar"; the reminder list for "saveReminder" and "deleteReminder"; an article for "announcement".
 */
export interface SuccessResponse {
  data: Snapshot | HistoryDays | Conversion | CalendarMonth | ReminderList | Article;
  id: RequestId;
}
/**
 * Everything the front end draws from, taken at one moment: the payload of "ready" and the result of "snapshot", "refresh" and "settings". Keys in ascending byte order.
 */
export interface Snapshot {
  /**
   * Every asset the bridge knows, in catalogue order (the compiled-in 55 first).
   */
  catalog: CatalogItem[];
  /**
   * The prayer cities, Tehran first (the default).
   *
   * @minItems 1
   */
  cities: City[];
  /**
   * Whether the live stream is up. Always false in fixture mode and in the "ready" snapshot.
   */
  connected: boolean;
  /**
   * Today's Tehran date for the widget's date line, in the settings' calendar and language: "1403/01/01" (jalali), "2024-03-20" (gregorian) or "1403/01/01  •  2024-03-20" (both: two spaces, U+2022, two spaces), with Persian digits when the language is "fa".
   */
  date: string;
  /**
   * While "rates" is null (at start in normal mode, after a change of "source"): the last quotes the bridge accepted from the settings' source, in this run or an earlier one, to show until current ones arrive, each with its own age. null when "rates" holds a list, when the source's last list has no quote of the selected assets, and always in fixture mode.
   */
  last_rates: LastRates | null;
  /**
   * The current quotes of the selected assets, in the order of "assets"; an asset without a quote yet is missing. null until the first quotes arrive (at start in normal mode, and after a change of "source"); fixture mode makes up one quote per asset at start-up.
   */
  rates: Rate[] | null;
  /**
   * Every reminder, in list order; [] when there are none.
   *
   * @maxItems 1000
   */
  reminders: Reminder[];
  settings: Settings;
  /**
   * The names of "themes" in the same order: Persian when the language is "fa", English otherwise.
   *
   * @minItems 10
   * @maxItems 10
   */
  theme_names: string[];
  /**
   * The ten theme ids, in table order.
   *
   * @minItems 10
   * @maxItems 10
   */
  themes: ThemeId[];
  /**
   * The bridge's version, also printed by solvarine-bridge --version.
   */
  version: "1.4.1";
}
/**
 * One asset the bridge knows, as it appears in the snapshot's "catalog". The catalogue starts as the 55 assets compiled into the program and grows with entries the service sends: an entry with a known id replaces the old one in place, a new id is appended; no entry is ever removed.
 */
export interface CatalogItem {
  id: AssetId;
  /**
   * Persian display name.
   */
  name: string;
  /**
   * English display name.
   */
  name_en: string;
  /**
   * Persian price unit, such as "تومان".
   */
  unit: string;
  /**
   * English price unit, such as "toman per USD" or "USD / ounce".
   */
  unit_en: string;
  /**
   * The asset's group: "metals", "coins", "currencies", "crypto" or "energy" in the compiled-in catalogue; the service may send other groups.
   */
  category: string;
}
/**
 * A city offered for prayer times.
 */
export interface City {
  id: CityId;
  /**
   * Display name: Persian script in most rows, a Latin transliteration in some.
   */
  name: string;
  /**
   * English name.
   */
  name_en: string;
  /**
   * Degrees north.
   */
  latitude: number;
  /**
   * Degrees east.
   */
  longitude: number;
}
/**
 * One source's last-known quotes, as the snapshot shows them under "last_rates". Keys in this order.
 */
export interface LastRates {
  /**
   * The price source they came from: the settings' source.
   */
  source: Source;
  /**
   * When the bridge accepted this list from the source, in UTC with whole seconds: the last time it heard from that source. How old each price is, its own "observed_at" says.
   */
  saved_at: Timestamp;
  /**
   * The quotes of the selected assets that the list holds, in the order of "assets"; an asset without one is missing. Each exactly as it was accepted, its "observed_at" included.
   *
   * @minItems 1
   * @maxItems 6
   */
  rates: Rate[];
}
/**
 * A quote of one selected asset, as the service sent it. Only quotes with a usable price and observation time are ever held, so "price" is never null here. In fixture mode the names and units are "" and "change_percent" is null.
 */
export interface Rate {
  id: AssetId;
  /**
   * Persian display name as the service sent it; may be "".
   */
  name: string;
  /**
   * English display name; may be "".
   */
  name_en: string;
  /**
   * Persian price unit; may be "".
   */
  unit: string;
  /**
   * English price unit; may be "".
   */
  unit_en: string;
  /**
   * The price in the asset's unit: toman for most assets, US dollars for the eleven dollar-priced ones (bitcoin, ethereum, tether, solana, binancecoin, ripple, dogecoin, cardano, gold-ounce, silver-ounce, brent).
   */
  price: number;
  /**
   * The price of one unit in toman when the service sent one (it does for some dollar-priced assets, such as tether); left out otherwise. The bridge passes it on unchecked.
   */
  toman_price?: number;
  /**
   * Price change in percent as the service reports it; null when it sent none.
   */
  change_percent: number | null;
  observed_at: Timestamp;
  /**
   * The service's own mark that the quote is stale.
   */
  is_stale: boolean;
  /**
   * The quote's freshness window in seconds; 0 or less means the source's default (420 s for kovalic, tgju and bonbast; 300 s for talair).
   */
  stale_after_seconds: number;
}
/**
 * A stored reminder, keys in this order (reminders.json holds the same record). Empty "notes", "link", "location" and "color" and a false "silent" are left out.
 */
export interface Reminder {
  /**
   * 32 lower-case hexadecimal digits when the bridge made it; any non-empty string the front end chose otherwise.
   */
  id: string;
  /**
   * The Tehran day of the first delivery, year 1900 to 2200.
   */
  date: IsoDate;
  /**
   * 1 to 140 characters, not only white space.
   */
  title: string;
  /**
   * Up to 2,000 characters.
   */
  notes?: string;
  /**
   * An absolute http or https URL with a host and no user name, at most 2,048 bytes.
   */
  link?: string;
  /**
   * Up to 300 characters.
   */
  location?: string;
  color?: ReminderColor;
  /**
   * Present (true) for a reminder that is kept and shown but never delivered.
   */
  silent?: true;
  /**
   * Tehran clock time of the first delivery: hour.
   */
  hour: number;
  /**
   * And minute.
   */
  minute: number;
  /**
   * How many deliveries in all.
   */
  repeat: number;
  /**
   * Minutes from one delivery to the next, counted from the previous actual delivery.
   */
  interval_minutes: number;
  /**
   * Deliveries made so far, 0 up to "repeat"; the reminder is finished when it equals "repeat".
   */
  sent: number;
  /**
   * When the latest delivery was made; 0001-01-01T00:00:00Z exactly while "sent" is 0. Written with the machine's UTC offset at that instant or in UTC; compare it as an instant.
   */
  last_sent: Timestamp;
}
/**
 * The user's settings, always in their cleaned form, keys in this order (settings.json holds the same record). The back end itself uses source, assets, language, calendar, alerts, thresholds, prayer_sound and prayer_city; every other key is a front-end preference it only checks, keeps and hands back.
 */
export interface Settings {
  font: Font;
  source: Source;
  /**
   * The selected assets in display order: 1 to 6 distinct catalogue ids. Quotes are fetched and streamed for exactly these.
   *
   * @minItems 1
   * @maxItems 6
   */
  assets: AssetId[];
  theme: ThemeId;
  language: Language;
  calendar: CalendarChoice;
  /**
   * Custom background colour; left out when none is set.
   */
  background?: HexColor;
  /**
   * Custom text colour; left out when none is set.
   */
  foreground?: HexColor;
  /**
   * Custom accent colour; left out when none is set.
   */
  accent?: HexColor;
  /**
   * Threshold alerts on or off (default false): no "alerts" in "rates" events while off.
   */
  alerts: boolean;
  sound: boolean;
  layout: Layout;
  popup_position: ScreenCorner;
  popup_timing: PopupTiming;
  popup_animation: boolean;
  movement_seconds: MovementSeconds;
  movement_colors: boolean;
  price_popup: boolean;
  /**
   * Prayer notices on or off (default true): no "prayer" events while off.
   */
  prayer_sound: boolean;
  /**
   * The city for prayer times and prayer notices; default "112931" (Tehran).
   */
  prayer_city: CityId;
  change_sound: boolean;
  desktop_position: ScreenCorner;
  desktop_dock: boolean;
  drag_enabled: boolean;
  desktop_custom_position: boolean;
  startup: boolean;
  auto_update: boolean;
  /**
   * Always false while desktop_dock is true.
   */
  topmost: boolean;
  /**
   * Window position, any signed 32-bit value (no bounds are applied).
   */
  position_x: number;
  /**
   * Window position, any signed 32-bit value.
   */
  position_y: number;
  thresholds: Thresholds;
}
/**
 * Alert limits by asset id, keys in ascending byte order. Only selected assets ("assets") have an entry; an entry may be {} (no limits).
 */
export interface Thresholds {
  [k: string]: Threshold;
}
/**
 * The alert limits of one asset, in the unit of its quote's "price". A limit is left out when it is 0 (no limit on that side). When both are present, "above" is greater than "below".
 */
export interface Threshold {
  /**
   * Alert when the price rises to this value or past it.
   */
  above?: number;
  /**
   * Alert when the price falls to this value or past it.
   */
  below?: number;
}
/**
 * One day of an asset's price history, relayed exactly as the service sent it: the bridge does not check these values.
 */
export interface HistoryDay {
  /**
   * The day, as the service writes it (yyyy-mm-dd from the service the bridge is built for).
   */
  date: string;
  /**
   * The day's price; null when the day has none.
   */
  price: number | null;
  /**
   * When that price was observed, as the service writes it (RFC 3339).
   */
  observed_at: string;
}
/**
 * The result of "convert". Keys in this order.
 */
export interface Conversion {
  /**
   * The converted amount as display text, at most 8 decimals (rounded half to even, trailing zeros dropped), groups of three separated: "1,234.5" in English; Persian digits with "٬" and "٫" ("۱٬۲۳۴٫۵") when the settings' language is "fa".
   */
  amount: string;
  /**
   * Present, and true, only when the service could not be reached and "allow_last_known" let the last quotes the bridge accepted from the source answer instead; "stale" is then true.
   */
  last_known?: true;
  /**
   * The oldest observation time among the quotes used, as the service wrote it; 0001-01-01T00:00:00Z when no quote was needed (irt to irr, or from equal to to).
   */
  observed_at: Timestamp;
  /**
   * True when any quote used was not fresh: an old quote is still used, and marked. Always true with "last_known".
   */
  stale: boolean;
}
/**
 * One Jalali month as a grid of six weeks from Saturday to Friday. Keys in ascending byte order.
 */
export interface CalendarMonth {
  /**
   * Exactly 42 cells, the first a Saturday.
   *
   * @minItems 42
   * @maxItems 42
   */
  days: CalendarDay[];
  /**
   * The Gregorian date of the first day of the month shown. Pass it back as "date" with "delta" -1 or 1 to step to the month before or after.
   */
  month: IsoDate;
  /**
   * Today's prayer times for the selected city, whatever month is shown, in the order fajr, dhuhr, maghrib.
   *
   * @maxItems 3
   */
  prayers: PrayerTime[];
  /**
   * The month's title in Persian with Persian digits, in every language: "فروردین ۱۴۰۳".
   */
  title: string;
}
/**
 * One cell of the month grid.
 */
export interface CalendarDay {
  date: IsoDate;
  /**
   * The cell's Jalali day of the month.
   */
  day: number;
  jalali: JalaliDate;
  /**
   * True for a cell of the month before or after the one shown.
   */
  outside: boolean;
  /**
   * True for today's Tehran date.
   */
  today: boolean;
}
/**
 * A prayer time of the selected city.
 */
export interface PrayerTime {
  name: PrayerName;
  /**
   * The prayer's time (not the current time).
   */
  time: ClockTime;
}
/**
 * The full article of an announcement. Keys in this order.
 */
export interface Article {
  id: AnnouncementId;
  title: string;
  summary: string;
  /**
   * Up to 20,000 characters; may be "".
   */
  body: string;
}
/**
 * A command failed; nothing changed. "error" is a short lower-case English message without a final stop, meant for logs and to pick a user-facing text: $defs/errorMessage lists every one, by method. Compare exact messages, or the start of a message that carries a value ("quote unavailable: usd-irt", "server returned HTTP 503 (/api/v1/desktop/history)", "invalid JSON value for \"days\": want integer, got string", "<operation> <path>: <reason>" from the system).
 */
export interface ErrorResponse {
  error: ErrorMessage;
  id: RequestId;
}
/**
 * The bridge has started: always the first line it writes, once. Draw everything from its snapshot. A failed start writes no line at all: the process ends with status 1 and one line on standard error.
 */
export interface ReadyEvent {
  data: Snapshot;
  event: "ready";
}
/**
 * New quotes were accepted: from the live feed's price fetch (right after start-up, after every settings change, and between stream attempts at most every 30 s), from each stream message, and from "refresh" (before its response). The stream begins with a full batch, so a "rates" identical to the one before (movements {}) follows every "connection" true. Never sent in fixture mode.
 */
export interface RatesEvent {
  data: RatesUpdate;
  event: "rates";
}
/**
 * One accepted batch of quotes. Keys in ascending byte order.
 */
export interface RatesUpdate {
  /**
   * The thresholds this batch crossed, in quote order; null when none (always null while the settings' "alerts" is false).
   */
  alerts: AlertEvent[] | null;
  movements: Movements;
  /**
   * The whole new list of quotes of the selected assets, in their order ([] when none): replace the list you hold. A quote the batch did not carry, or carried without a price, is the one held before; an older observation never replaces a newer one.
   *
   * @maxItems 6
   */
  rates: Rate[];
}
/**
 * One threshold alert: a fresh quote, newer than the one before it, crossed a limit set in "thresholds" while "alerts" was on. Crossing means the previous price was on the other side: a price already past the limit when the limit was set raises nothing until it comes back and crosses again. These keys are capitalised, in this order.
 */
export interface AlertEvent {
  Asset: AssetId;
  Kind: AlertKind;
  /**
   * The new price that crossed the limit.
   */
  Price: number;
  /**
   * The limit that was crossed.
   */
  Limit: number;
  /**
   * The asset's name from the quote, in the settings' language ("name_en" for "en", "name" for "fa").
   */
  Name: string;
}
/**
 * Price movements of this batch by asset id: 1 the price rose, -1 it fell, compared with the quote held before, and only for a fresh quote observed later than that one (for "tether" the toman price counts). Assets that did not move are absent; {} when nothing moved.
 */
export interface Movements {
  [k: string]: -1 | 1;
}
/**
 * The catalogue entries that came with a price fetch of the live feed, exactly as the service sent them, before that fetch's "rates"; null when the reply had none. New ones are merged into the snapshot's catalogue. Not sent for "refresh" (read the catalogue from its snapshot) nor in fixture mode.
 */
export interface CatalogEvent {
  data: ReceivedCatalog;
  event: "catalog";
}
/**
 * A catalogue entry exactly as the service sent it with a price fetch (the "catalog" event). Keys the service left out are written as "". An entry with an empty "id", "name" or "name_en" is relayed here but never enters the snapshot's catalogue.
 */
export interface ReceivedCatalogItem {
  id: string;
  name: string;
  name_en: string;
  unit: string;
  unit_en: string;
  category: string;
}
/**
 * true: the live stream is set up (snapshot "connected" true). false: a stream attempt ended. A stream that was up and drops gives false twice (the connection's end, then the attempt's); an attempt that never got up gives one false. After a false the bridge tries again in 5 s, doubling up to 120 s (longer when the service asks with Retry-After); a delivered message brings the wait back to 5 s. Every successful "settings" command closes the stream (false twice) and starts over. Never sent in fixture mode.
 */
export interface ConnectionEvent {
  data: ConnectionState;
  event: "connection";
}
/**
 * A prayer time of the selected city has come: within the first minute after it, once per prayer per Tehran day (not repeated after a restart, no catch-up after sleep), only while "prayer_sound" is true. A reminder due in the same second comes first.
 */
export interface PrayerEvent {
  data: PrayerTime;
  event: "prayer";
}
/**
 * A reminder fell due: the reminder with its new "sent" and "last_sent" (already saved, so a restart never repeats it). Replace the reminder with this id in the list you hold. At most one per second; silent reminders never come.
 */
export interface ReminderEvent {
  data: Reminder;
  event: "reminder";
}
/**
 * The next announcement to show: one every 6 s while any are queued, the first 6 s after start-up, in the service's order. Each id comes once (recorded in news.json, also across restarts). Never sent in fixture mode.
 */
export interface NewsEvent {
  data: NewsItem;
  event: "news";
}
/**
 * An announcement to show. Keys in ascending byte order.
 */
export interface NewsItem {
  /**
   * Pass it to "announcement" to fetch the article.
   */
  id: AnnouncementId;
  summary: string;
  title: string;
  /**
   * The article's page on the service host, https://<host>/desktop/news/<id>; "" when the announcement has no article.
   */
  url: string;
}
/**
 * Every method with its params and its result (the "data" of the success response), for typing a front end's call helper: Methods["convert"]["result"] is the result of "convert". Not a line of the protocol.
 */
export interface Methods {
  snapshot: {
    params: NoParams;
    result: Snapshot;
  };
  refresh: {
    params: NoParams;
    result: Snapshot;
  };
  settings: {
    params: SettingsParams;
    result: Snapshot;
  };
  history: {
    params: HistoryParams;
    result: HistoryDays;
  };
  convert: {
    params: ConvertParams;
    result: Conversion;
  };
  calendar: {
    params: CalendarParams;
    result: CalendarMonth;
  };
  saveReminder: {
    params: SaveReminderParams;
    result: ReminderList;
  };
  deleteReminder: {
    params: DeleteReminderParams;
    result: ReminderList;
  };
  announcement: {
    params: AnnouncementParams;
    result: Article;
  };
}
/**
 * Every event with its payload (the "data" of the event line), for typing a front end's listeners: Events["rates"] is the payload of "rates". Not a line of the protocol.
 */
export interface Events {
  ready: Snapshot;
  rates: RatesUpdate;
  catalog: ReceivedCatalog;
  connection: ConnectionState;
  prayer: PrayerTime;
  reminder: Reminder;
  news: NewsItem;
}

/**
 * The name of a method.
 */
export type MethodName = keyof Methods;
/**
 * The params of method M.
 */
export type ParamsOf<M extends MethodName> = Methods[M]["params"];
/**
 * The result of method M: the "data" of its success response.
 */
export type ResultOf<M extends MethodName> = Methods[M]["result"];
/**
 * The methods that take no params.
 */
export type MethodWithoutParams = "snapshot" | "refresh";
/**
 * The methods whose params may be left out, meaning {}.
 */
export type MethodWithOptionalParams = "settings" | "calendar";
/**
 * The params argument of a generic call(method, ...params): none for a method without params,
 * optional where its command may leave them out, required otherwise.
 */
export type ParamsArgs<M extends MethodName> = M extends MethodWithoutParams
  ? []
  : M extends MethodWithOptionalParams
    ? [params?: ParamsOf<M>]
    : [params: ParamsOf<M>];
/**
 * A command of method M as a generic call(method, ...params) builds it: every command of that
 * method is one. Whether params may be left out is ParamsArgs<M>'s to say.
 */
export interface CommandFor<M extends MethodName> {
  id: RequestId;
  method: M;
  params?: ParamsOf<M>;
}
/**
 * The name of an event.
 */
export type EventName = keyof Events;
/**
 * The line of event E: {"data": Events[E], "event": E}.
 */
export type EventFor<E extends EventName> = Extract<BridgeEvent, { event: E }>;
