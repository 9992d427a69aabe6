#include "site_view/day_chart_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "history/day_chart_data.h"
#include "records/reading_rules.h"
#include "site_view/html.h"

namespace {

// Pixels: the plot is 960 - 56 - 130 = 774 wide, and the right margin holds the legend.
constexpr double kWidth = 960, kLeft = 56, kRight = 130, kTop = 30, kBottom = 46;
constexpr std::array kBandsInOrder = {Band::Low, Band::Normal, Band::Slight, Band::High};

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// A number as an attribute's value or a label.
Html number_html(double value) { return Html::text(number(value)); }

Html text_at(double x, double y, const std::string& text, const char* anchor = "middle",
             const char* css_class = "axis") {
  return Html::markup("<text x=\"") + number_html(x) + Html::markup("\" y=\"") + number_html(y) +
         Html::markup("\" text-anchor=\"") + Html::text(anchor) + Html::markup("\" class=\"") +
         Html::text(css_class) + Html::markup("\">") + Html::text(text) + Html::markup("</text>");
}

Html line(double x1, double y1, double x2, double y2, const char* css_class) {
  return Html::markup("<line x1=\"") + number_html(x1) + Html::markup("\" y1=\"") +
         number_html(y1) + Html::markup("\" x2=\"") + number_html(x2) + Html::markup("\" y2=\"") +
         number_html(y2) + Html::markup("\" class=\"") + Html::text(css_class) +
         Html::markup("\"/>");
}

Html open_svg(double height, const std::string& title) {
  return Html::markup("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" viewBox=\"0 0 ") +
         number_html(kWidth) + Html::markup(" ") + number_html(height) +
         Html::markup("\" role=\"img\" aria-label=\"") + Html::text(title) + Html::markup("\">") +
         text_at(kWidth / 2, 18, title, "middle", "title");
}

Html legend_entry(double y, Band band, const std::string& label) {
  const double x = kWidth - kRight + 16;
  return Html::markup("<rect x=\"") + number_html(x) + Html::markup("\" y=\"") +
         number_html(y - 9) + Html::markup("\" width=\"10\" height=\"10\" fill=\"") +
         Html::text(look_of(band).colour) + Html::markup("\" stroke=\"#333\"/>") +
         text_at(x + 16, y, label, "start", "legend");
}

Html temperatures_svg(const DayChartData& data, const std::vector<ChartPoint>& points,
                      ChartUnit unit) {
  constexpr double height = 400;
  const double plot_w = kWidth - kLeft - kRight, plot_h = height - kTop - kBottom;
  // Gridlines every half degree Celsius or every degree Fahrenheit, the axis rounded out to them.
  const double step = unit == ChartUnit::Celsius ? 0.5 : 1.0;
  const double from = std::floor(in_unit(data.celsius_from, unit) / step) * step;
  const double to = std::ceil(in_unit(data.celsius_to, unit) / step) * step;
  const auto x_of = [&](double second) {
    return kLeft + (second - data.axis_from) / std::max(1, data.axis_to - data.axis_from) * plot_w;
  };
  const auto y_of = [&](double celsius) {
    return kTop + (to - in_unit(celsius, unit)) / (to - from) * plot_h;
  };
  const std::string unit_name = unit_text(unit);
  Html svg = open_svg(height, "Temperatures over the day, in " + unit_name);
  for (double value = from; value <= to + 1e-9; value += step) {
    const double y = kTop + (to - value) / (to - from) * plot_h;
    svg += line(kLeft, y, kLeft + plot_w, y, "grid");
    svg += text_at(kLeft - 6, y + 4, number(value), "end");
  }
  for (const int tick : time_ticks(data.axis_from, data.axis_to)) {
    svg += line(x_of(tick), kTop, x_of(tick), kTop + plot_h, "grid");
    svg += text_at(x_of(tick), kTop + plot_h + 16, clock_text(tick));
  }
  for (const double limit : {kNormalFrom, kSlightFrom, kHighFrom}) {
    svg += line(kLeft, y_of(limit), kLeft + plot_w, y_of(limit), "limit");
    svg += text_at(kLeft + plot_w + 2, y_of(limit) - 3,
                   number(in_unit(limit, unit)) + " " + unit_name, "end", "limit-label");
  }
  svg += Html::markup("<rect x=\"") + number_html(kLeft) + Html::markup("\" y=\"") +
         number_html(kTop) + Html::markup("\" width=\"") + number_html(plot_w) +
         Html::markup("\" height=\"") + number_html(plot_h) + Html::markup("\" class=\"frame\"/>");
  // Band by band, so that HIGH points lie on top.
  for (const Band band : kBandsInOrder)
    for (const ChartPoint& point : points)
      if (point.band == band)
        svg += Html::markup("<circle cx=\"") + number_html(x_of(point.second)) +
               Html::markup("\" cy=\"") + number_html(y_of(point.celsius)) +
               Html::markup("\" r=\"3.5\" fill=\"") + Html::text(look_of(band).colour) +
               Html::markup("\" stroke=\"#555\" class=\"") +
               (band == Band::High ? Html::markup("point high") : Html::markup("point")) +
               Html::markup("\"><title>") + Html::text(point.label) +
               Html::markup("</title></circle>");
  svg += text_at(kLeft + plot_w / 2, height - 8, "Time", "middle", "axis-title");
  svg += text_at(14, kTop + plot_h / 2, unit_name, "middle", "axis-title");
  double y = kTop + 40;
  for (const Band band : kBandsInOrder) {
    svg += legend_entry(y, band, look_of(band).status);
    y += 22;
  }
  return svg + Html::markup("</svg>");
}

Html readings_per_hour_svg(const DayChartData& data) {
  constexpr double height = 300;
  const double plot_w = kWidth - kLeft - kRight, plot_h = height - kTop - kBottom;
  int most = 0;
  for (std::size_t h = 0; h < kHours; ++h) {
    int sum = 0;
    for (std::size_t b = 0; b < kBands; ++b) sum += data.per_hour[b][h];
    most = std::max(most, sum);
  }
  // Gridlines at a round step (1, 2, 5, 10, 20 …), at most four of them, however busy the hour.
  int step = 1;
  for (int scale = 1; most / step > 4; scale *= 10)
    for (const int round : {1, 2, 5}) {
      step = round * scale;
      if (most / step <= 4) break;
    }
  const int top = std::max(step, (most + step - 1) / step * step);
  const auto y_of = [&](double count) { return kTop + plot_h - count / top * plot_h; };
  const double slot = plot_w / kHours;
  Html svg = open_svg(height, "Readings per hour");
  for (int v = 0; v <= top; v += step) {
    svg += line(kLeft, y_of(v), kLeft + plot_w, y_of(v), "grid");
    svg += text_at(kLeft - 6, y_of(v) + 4, std::to_string(v), "end");
  }
  for (std::size_t h = 0; h < kHours; ++h) {
    const double x = kLeft + h * slot;
    char hour[3];
    std::snprintf(hour, sizeof hour, "%02zu", h);
    svg += text_at(x + slot / 2, kTop + plot_h + 16, hour);
    int below = 0;
    for (const Band band : kBandsInOrder) {
      const int count = data.per_hour[static_cast<std::size_t>(band)][h];
      if (count == 0) continue;
      svg += Html::markup("<rect x=\"") + number_html(x + slot * 0.2) + Html::markup("\" y=\"") +
             number_html(y_of(below + count)) + Html::markup("\" width=\"") +
             number_html(slot * 0.6) + Html::markup("\" height=\"") +
             number_html(y_of(below) - y_of(below + count)) + Html::markup("\" fill=\"") +
             Html::text(look_of(band).colour) + Html::markup("\" stroke=\"#555\"><title>") +
             Html::text(std::string(hour) + ":00, " + look_of(band).status + ": " +
                        std::to_string(count)) +
             Html::markup("</title></rect>");
      below += count;
    }
  }
  svg += text_at(kLeft + plot_w / 2, height - 8, "Hour", "middle", "axis-title");
  double y = kTop + 40;
  for (const Band band : kBandsInOrder) {
    svg += legend_entry(y, band,
                        std::string(look_of(band).status) + ": " +
                            std::to_string(data.totals[static_cast<std::size_t>(band)]));
    y += 22;
  }
  return svg + Html::markup("</svg>");
}

// "1 reading … is" or "2 readings … are".
std::string readings_text(std::size_t count, const std::string& which) {
  return std::to_string(count) + (count == 1 ? " reading " : " readings ") + which +
         (count == 1 ? " is" : " are") + " not drawn.";
}

}  // namespace

Html day_charts_html(const std::vector<Record>& records, ChartUnit unit) {
  std::vector<const Record*> drawn;
  std::size_t outside = 0;
  for (const Record& record : records) {
    const std::optional<double> celsius = stored_celsius(record.temp);
    if (celsius && (*celsius < kChartColdest || *celsius > kChartWarmest)) {
      ++outside;
      continue;
    }
    drawn.push_back(&record);
  }
  const DayChartData temperatures =
      day_chart_data(drawn.size(), [&](std::size_t i) -> const Record& { return *drawn[i]; });
  // Every reading counts in its hour, however absurd its temperature.
  const DayChartData hours =
      day_chart_data(records.size(), [&](std::size_t i) -> const Record& { return records[i]; });
  std::string note;
  if (outside > 0)
    note += readings_text(outside, "outside " + std::to_string(kChartColdest) + "–" +
                                       std::to_string(kChartWarmest) + " °C (" +
                                       std::to_string(kChartColdest * 9 / 5 + 32) + "–" +
                                       std::to_string(kChartWarmest * 9 / 5 + 32) + " °F)");
  if (temperatures.left_out > 0)
    note +=
        std::string(note.empty() ? "" : " ") +
        readings_text(temperatures.left_out, "whose temperature, status or time cannot be read");
  return temperatures_svg(temperatures, chart_points(drawn), unit) +
         (note.empty() ? Html()
                       : Html::markup("<p id=\"not-drawn\" class=\"hint\">") + Html::text(note) +
                             Html::markup("</p>")) +
         readings_per_hour_svg(hours);
}
