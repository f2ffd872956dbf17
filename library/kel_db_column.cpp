/*
 * Converts column values between the engine's text and row members, and builds SQL literals and
 * WHERE terms from them. Each kind reads and writes in a matching pair: an int through
 * KelDbParseInt and std::to_string, a bool as 'T' or NULL, a string in quotes with its quotes
 * doubled, and a date through its UTC text. Date text becomes seconds since 1970 by hand and then
 * local time; writing goes back through mktime and gmtime_r. Every time-zone call takes the one
 * lock g_time_zone.
 */
#include "library/kel_db_column.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1-12): the inverse
// of breaking a time value down as UTC, without the platform's non-standard timegm.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    // Counts the year from March, so the leap day falls at its end and January and February belong
    // to the year before. For 2000-03-01 this gives era 5, day 0 of that era, and 5 * 146097 -
    // 719468 = 11017.
    year -= month <= 2;
    // Subtracting 399 rounds negative years down to their era, where plain division would round
    // toward zero.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// The C library keeps one time-zone state for the whole process and reloads it inside
// these calls. Its own lock is invisible to the thread checker, so connections on two
// threads take ours as well.
std::mutex g_time_zone;

bool to_local(std::time_t when, std::tm& out) {
    std::lock_guard<std::mutex> lock(g_time_zone);
    return localtime_r(&when, &out) != nullptr;
}

// A local broken-down time as UTC, honouring its daylight-saving field.
bool local_to_utc(const std::tm& local, std::tm& utc) {
    // mktime normalizes and rewrites the structure it is given, and the caller's structure is
    // const.
    std::tm copy = local;
    std::lock_guard<std::mutex> lock(g_time_zone);
    const std::time_t when = std::mktime(&copy);
    return gmtime_r(&when, &utc) != nullptr;
}

} // namespace

int KelDbParseInt(const char* text) {
    if (!text) return 0;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if (value <= INT_MAX) value = value * 10 + (*text - '0');
    // Negating before clamping keeps INT_MIN reachable: "-2147483648" accumulates 2147483648 and
    // becomes exactly INT_MIN.
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

std::string KelDbQuote(const std::string& value) {
    std::string sql;
    KelDbWriteValue(value, sql);
    return sql;
}

std::string KelDbEquals(const char* column, int value) {
    return std::string(column) + " = " + std::to_string(value);
}

std::string KelDbEquals(const char* column, const std::string& value) {
    return std::string(column) + " = " + KelDbQuote(value);
}

void KelDbReadValue(int& value, const char* text) {
    value = KelDbParseInt(text);
}

void KelDbReadValue(bool& value, const char* text) {
    if (!text) {
        value = false;
        return;
    }
    switch (text[0]) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
    case '1':
        value = true;
        break;
    default:
        value = false;
    }
}

void KelDbReadValue(std::string& value, const char* text) {
    if (text)
        value = text;
    else
        value.clear();
}

void KelDbReadValue(std::tm& value, const char* text) {
    // Any failure leaves this all-zero structure, whose years-since-1900 field of 0 writes back as
    // NULL.
    value = std::tm{};
    unsigned year, month, day, hour, minute, second;
    if (!text ||
        std::sscanf(text, "%4u-%2u-%2uT%2u:%2u:%2uZ", &year, &month, &day, &hour, &minute, &second) != 6)
        return;
    // Out-of-range fields carry over as the platform's time conversion would have it.
    const int64_t months = int64_t{year} * 12 + int64_t{month} - 1;
    // The month is normalized first: "2024-13-05" gives 2024 * 12 + 12 months, which is January
    // 2025, and day 0 counts back into the previous month.
    const int64_t days = days_from_civil(months / 12, months % 12 + 1, 1) + int64_t{day} - 1;
    const int64_t seconds = days * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
    std::tm local{};
    if (to_local(static_cast<std::time_t>(seconds), local)) value = local;
}

void KelDbWriteValue(int value, std::string& sql) {
    sql += std::to_string(value);
}

void KelDbWriteValue(bool value, std::string& sql) {
    // false is stored as NULL, and absent text reads back as false, so the pair round-trips.
    sql += value ? "'T'" : "NULL";
}

void KelDbWriteValue(const std::string& value, std::string& sql) {
    // This is the exact size only when the value holds no quote; each quote adds a character, so
    // "it's" becomes 'it''s'.
    sql.reserve(sql.size() + value.size() + 2);
    sql += '\'';
    for (char c : value) {
        if (c == '\'') sql += '\'';
        sql += c;
    }
    sql += '\'';
}

std::string KelDbFormatDate(const std::tm& local) {
    // Years-since-1900 of 0 marks "no date", so a real date in 1900 cannot be written.
    if (local.tm_year == 0) return {};
    std::tm utc{};
    if (!local_to_utc(local, utc)) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ",
                  static_cast<unsigned>(utc.tm_year + 1900), static_cast<unsigned>(utc.tm_mon + 1),
                  static_cast<unsigned>(utc.tm_mday), static_cast<unsigned>(utc.tm_hour),
                  static_cast<unsigned>(utc.tm_min), static_cast<unsigned>(utc.tm_sec));
    return text;
}

void KelDbWriteValue(const std::tm& value, std::string& sql) {
    const std::string text = KelDbFormatDate(value);
    if (text.empty()) {
        sql += "NULL";
        return;
    }
    sql += '\'';
    sql += text;
    sql += '\'';
}

std::tm KelDbNow() {
    std::tm now{};
    // When the conversion fails, the zeroed structure comes back, which reads as "no date".
    to_local(std::time(nullptr), now);
    return now;
}
