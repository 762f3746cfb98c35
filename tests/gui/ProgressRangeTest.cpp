// Byte counts of 32 bits on a bar that counts in int.
#include <climits>

#include "GuiTestSupport.h"
#include "ProgressRange.h"

using devlift::gui::ProgressRange;
using devlift::gui::ScaleProgress;

// Feeds pairs of unsigned 32-bit counts to ScaleProgress and compares both fields of the result
// with the expected ints. Qt Test runs scaling once for each row that scaling_data adds.
class ProgressRangeTest : public QObject {
  Q_OBJECT

 private slots:
  void scaling_data() {
    QTest::addColumn<uint>("position");
    QTest::addColumn<uint>("max");
    QTest::addColumn<int>("shownPosition");
    QTest::addColumn<int>("shownMax");
    QTest::newRow("small counts pass unchanged") << 512u << 1000u << 512 << 1000;
    // Both counts lie above INT_MAX (2147483647), so both are halved and the bar still stands at
    // 75 percent.
    QTest::newRow("a 3 GB file does not wrap negative") << 3000000000u << 4000000000u << 1500000000 << 2000000000;
    QTest::newRow("the largest count fits") << UINT_MAX << UINT_MAX << INT_MAX << INT_MAX;
    QTest::newRow("past the maximum shows full") << 150u << 100u << 100 << 100;
    // A QProgressBar with minimum and maximum both 0 turns into a busy indicator, hence the
    // expected maximum of 1.
    QTest::newRow("an empty file is no busy indicator") << 0u << 0u << 0 << 1;
  }

  void scaling() {
    QFETCH(uint, position);
    QFETCH(uint, max);
    QFETCH(int, shownPosition);
    QFETCH(int, shownMax);
    const ProgressRange range = ScaleProgress(position, max);
    QCOMPARE(range.Position, shownPosition);
    QCOMPARE(range.Max, shownMax);
  }
};

DEVLIFT_GUI_TEST_MAIN(ProgressRangeTest)
#include "ProgressRangeTest.moc"
