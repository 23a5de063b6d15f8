#include "PlatformKit/foundation/Date.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace pellory::platform::dates {
namespace {

using namespace std::chrono;

// Whole seconds a WallTime can hold either side of 1970 (about 292 years with nanoseconds).
constexpr std::int64_t representableSeconds =
    duration_cast<std::chrono::seconds>(WallTime::duration::max()).count() - 1;

WallTime clampedFromSeconds(double value) {
    if (std::isnan(value)) return WallTime{};
    const double limit = static_cast<double>(representableSeconds);
    value = std::clamp(value, -limit, limit);
    return WallTime{} + round<WallTime::duration>(duration<double>(value));
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool number(int digits, int& out) {
        if (position_ + static_cast<std::size_t>(digits) > text_.size()) return false;
        int value = 0;
        for (int i = 0; i < digits; ++i) {
            char c = text_[position_ + static_cast<std::size_t>(i)];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        position_ += static_cast<std::size_t>(digits);
        out = value;
        return true;
    }
    bool accept(char c) {
        if (position_ < text_.size() && text_[position_] == c) {
            ++position_;
            return true;
        }
        return false;
    }
    bool atDigit() const { return position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9'; }
    char take() { return text_[position_++]; }
    bool atEnd() const { return position_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

}  // namespace

double secondsSince1970(WallTime time) { return duration<double>(time.time_since_epoch()).count(); }

WallTime fromSecondsSince1970(double seconds) { return clampedFromSeconds(seconds); }

double secondsSince2001(WallTime time) { return secondsSince1970(time) - referenceDateOffset; }

WallTime fromSecondsSince2001(double seconds) { return clampedFromSeconds(seconds + referenceDateOffset); }

std::string iso8601(WallTime time) {
    const auto whole = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(whole);
    const year_month_day date(day);
    const hh_mm_ss clock(whole - day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count());
}

std::optional<WallTime> parseISO8601(std::string_view text) {
    Reader reader(text);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!(reader.number(4, y) && reader.accept('-') && reader.number(2, mo) && reader.accept('-') &&
          reader.number(2, d) && reader.accept('T') && reader.number(2, h) && reader.accept(':') &&
          reader.number(2, mi) && reader.accept(':') && reader.number(2, s)))
        return std::nullopt;
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;

    nanoseconds fraction{0};
    if (reader.accept('.')) {
        if (!reader.atDigit()) return std::nullopt;
        std::int64_t scale = 100'000'000;
        while (reader.atDigit()) {
            // Digits past nanoseconds are read and dropped.
            fraction += nanoseconds((reader.take() - '0') * scale);
            scale /= 10;
        }
    }

    minutes offset{0};
    if (!reader.accept('Z')) {
        int sign = 0;
        if (reader.accept('+'))
            sign = 1;
        else if (reader.accept('-'))
            sign = -1;
        else
            return std::nullopt;
        int oh = 0, om = 0;
        if (!(reader.number(2, oh) && reader.accept(':') && reader.number(2, om)) || oh > 23 || om > 59)
            return std::nullopt;
        offset = minutes(sign * (oh * 60 + om));
    }
    if (!reader.atEnd()) return std::nullopt;

    const sys_seconds local = sys_days(date) + hours(h) + minutes(mi) + std::chrono::seconds(s);
    const std::int64_t utc = (local - offset).time_since_epoch().count();
    if (utc < -representableSeconds || utc > representableSeconds) return std::nullopt;
    return WallTime{} + duration_cast<WallTime::duration>(std::chrono::seconds(utc) + fraction);
}

}  // namespace pellory::platform::dates
