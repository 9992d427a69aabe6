/*
 * Draws one day's readings as two Qt charts in a window of their own: temperatures as points over
 * time, and stacked bars of readings per hour. The figures arrive ready made in a DayChartData;
 * the code here turns them into series, axes and labels. Each chart is built whole before it goes
 * into a view, and a series is attached to an axis only after both are in the chart. The window
 * owns the views, which own their charts, and it deletes itself on close, so the caller gets
 * nothing back to look after.
 */
#include "history/day_chart_window.h"

#include <QCursor>
#include <QGraphicsSimpleTextItem>
#include <QLabel>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidget>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QStackedBarSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kWindowWidth = 1000;
constexpr int kWindowHeight = 720;
constexpr qreal kMarkerSize = 6;
constexpr double kHalfDegree = 0.5;
constexpr int kMostTicks = 12;
constexpr std::array<Band, kBands> kAllBands = {Band::Low, Band::Normal, Band::Slight, Band::High};

QColor band_colour(Band band) { return QColor(look_of(band).colour); }

// The chart frame stays; the words sit in the middle of its plot area.
void say_no_data(QChart* chart) {
  // The text is a child of the chart, which deletes it. It is placed when the plot area is laid
  // out and again whenever that area changes, so it stays in the middle as the window is resized.
  auto* words = new QGraphicsSimpleTextItem("No data Found", chart);
  QObject::connect(chart, &QChart::plotAreaChanged, chart, [words](const QRectF& area) {
    words->setPos(area.center() - words->boundingRect().center());
  });
}

QChartView* chart_view(QChart* chart, QWidget* window, const QString& name) {
  chart->legend()->setAlignment(Qt::AlignRight);
  auto* view = new QChartView(chart, window);
  view->setAccessibleName(name);
  view->setRenderHint(QPainter::Antialiasing);
  return view;
}

QCategoryAxis* time_axis(const DayChartData& data) {
  auto* axis = new QCategoryAxis;
  axis->setRange(data.axis_from, data.axis_to);
  // A category axis writes its labels between two limits unless told otherwise; here each label
  // belongs to the exact second of its tick.
  axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  // The ticks have to rise and their labels have to differ, because the axis ignores a category
  // that does not lie above the last one and keeps its labels unique.
  for (const int tick : time_ticks(data.axis_from, data.axis_to))
    axis->append(QString::fromStdString(clock_text(tick)), tick);
  axis->setTitleText("Time");
  return axis;
}

void add_band_limits(QChart* chart, const DayChartData& data, QAbstractAxis* x, QAbstractAxis* y) {
  for (const double limit : {kNormalFrom, kSlightFrom, kHighFrom}) {
    auto* line = new QLineSeries;
    line->append(data.axis_from, limit);
    line->append(data.axis_to, limit);
    line->setPen(QPen(Qt::darkGray, 1, Qt::DashLine));
    line->setPointLabelsFormat(QString::number(limit, 'f', 1) + " °C");
    // The label hangs at the edge of the plot area and would be cut off there if it were clipped.
    line->setPointLabelsClipping(false);
    // Point 1 is the right-hand end of the line, so each limit is written once and not at both
    // ends.
    line->setPointConfiguration(1, QXYSeries::PointConfiguration::LabelVisibility, true);
    chart->addSeries(line);
    line->attachAxis(x);
    line->attachAxis(y);
    // The legend has a marker for the line only once the chart holds the series, so hiding it has
    // to come after addSeries.
    chart->legend()->markers(line).constFirst()->setVisible(false);
  }
}

// One scatter series per band; hovering a point tells what it stands for.
void add_readings(QChart* chart, const DayChartData& data, QAbstractAxis* x, QAbstractAxis* y) {
  for (const Band band : kAllBands) {
    // The hover handler runs long after this call, when the caller's data may be gone, so it
    // shares ownership of a copy of the points.
    auto points = std::make_shared<const std::vector<MinutePoint>>(
        data.points[static_cast<std::size_t>(band)]);
    QList<QPointF> shown;
    shown.reserve(static_cast<qsizetype>(points->size()));
    for (const MinutePoint& point : *points) shown.append(QPointF(point.second, point.median));
    auto* series = new QScatterSeries;
    series->setName(look_of(band).status);
    series->setMarkerSize(kMarkerSize);
    series->setColor(band_colour(band));
    series->setBorderColor(Qt::darkGray);
    series->replace(shown);
    QObject::connect(
        series, &QXYSeries::hovered, series, [band, points](const QPointF& at, bool on) {
          // The hovered position is the marker's own, with its second held as a qreal. A point at
          // 08:30:15 comes back as 30615.0, rounds to 30615, and the binary search lands on it
          // because the points are in time order.
          const int second = static_cast<int>(std::lround(at.x()));
          const auto point =
              std::lower_bound(points->begin(), points->end(), second,
                               [](const MinutePoint& p, int s) { return p.second < s; });
          // Leaving a marker also arrives here, with on false, and takes the tooltip away.
          if (!on || point == points->end()) return QToolTip::hideText();
          QToolTip::showText(QCursor::pos(), QString::fromStdString(point_tooltip(*point, band)));
        });
    chart->addSeries(series);
    series->attachAxis(x);
    series->attachAxis(y);
  }
}

QChart* temperature_chart(const DayChartData& data) {
  auto* chart = new QChart;
  chart->setTitle("Temperatures over the day");
  QAbstractAxis* x = time_axis(data);
  auto* y = new QValueAxis;
  y->setRange(data.celsius_from, data.celsius_to);
  y->setLabelFormat("%.1f");
  // Ticks on whole half degrees, about a dozen whatever the range.
  const double span = data.celsius_to - data.celsius_from;
  // Dynamic ticks are counted from the anchor at 0 and not from the lower end of the range, so
  // they fall on round values even when the range starts between two of them.
  y->setTickType(QValueAxis::TicksDynamic);
  y->setTickAnchor(0);
  // A span of 3 degrees gives ceil(3 / 12 / 0.5) = 1 step, so ticks every 0.5; a span of 10 gives
  // ceil(1.67) = 2 steps, so ticks every 1.0.
  y->setTickInterval(
      std::max(kHalfDegree, std::ceil(span / kMostTicks / kHalfDegree) * kHalfDegree));
  y->setTitleText("°C");
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  add_readings(chart, data, x, y);
  add_band_limits(chart, data, x, y);
  return chart;
}

QChart* hourly_chart(const DayChartData& data) {
  auto* chart = new QChart;
  chart->setTitle("Readings per hour");
  auto* bars = new QStackedBarSeries;
  // The bars of an hour stand on top of each other, so the axis must reach the sum over the bands:
  // 3 readings in one band and 5 in another need a height of 8, not 5.
  int busiest = 0;
  for (std::size_t hour = 0; hour < kHours; ++hour) {
    int total = 0;
    for (const auto& counts : data.per_hour) total += counts[hour];
    busiest = std::max(busiest, total);
  }
  for (const Band band : kAllBands) {
    const auto b = static_cast<std::size_t>(band);
    // The name of the set is its legend text, which is how the day's total of the band gets on
    // screen.
    auto* set = new QBarSet(QString("%1: %2").arg(look_of(band).status).arg(data.totals[b]));
    set->setColor(band_colour(band));
    set->setBorderColor(Qt::darkGray);
    // The values are matched to the categories by position, so the 24 counts must be in the same
    // hour order as the labels appended to the x axis.
    for (const int count : data.per_hour[b]) set->append(count);
    bars->append(set);
  }
  chart->addSeries(bars);
  auto* x = new QBarCategoryAxis;
  for (std::size_t hour = 0; hour < kHours; ++hour)
    x->append(QString::fromStdString(clock_text(static_cast<int>(hour) * 3600)).left(2));
  x->setTitleText("Hour");
  auto* y = new QValueAxis;
  // A day without readings still gets an axis from 0 to 1, since a range of no height could not be
  // drawn.
  y->setRange(0, std::max(busiest, 1));
  y->setLabelFormat("%d");
  // This may raise the maximum, so the tick count below is worked out afterwards: a maximum of 8
  // then gets 9 ticks, 0 to 8.
  y->applyNiceNumbers();
  // Whole readings only: a tick per reading on a quiet day.
  if (y->max() <= kMostTicks) y->setTickCount(static_cast<int>(y->max()) + 1);
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  bars->attachAxis(x);
  bars->attachAxis(y);
  return chart;
}

}  // namespace

void readings_chart(const std::string& date, const DayChartData& data) {
  auto* window = new QWidget(nullptr);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QString::fromStdString("Readings of " + date));
  window->resize(kWindowWidth, kWindowHeight);
  auto* layout = new QVBoxLayout(window);

  auto* left_out = new QLabel(window);
  left_out->setObjectName("left_out");
  left_out->setTextFormat(Qt::PlainText);
  left_out->setText(QString("Left out of the chart: %1 of %2 listed rows "
                            "(temperature, status or time not readable)")
                        .arg(data.left_out)
                        .arg(data.listed));
  // The label is in the layout either way but takes up no room while hidden.
  left_out->setVisible(data.left_out > 0);
  layout->addWidget(left_out);

  QChart* temperatures = temperature_chart(data);
  QChart* hourly = hourly_chart(data);
  // True both when no rows were listed (0 == 0) and when every listed row was left out.
  const bool empty = data.listed == data.left_out;
  if (empty) {
    say_no_data(temperatures);
    say_no_data(hourly);
  }
  // The stretch factors 3 and 2 share the height between the two charts.
  layout->addWidget(chart_view(temperatures, window, "Readings of the day"), 3);
  layout->addWidget(chart_view(hourly, window, "Readings per hour"), 2);
  window->show();
}
