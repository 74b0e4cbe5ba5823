/*
 * Feeds table rows to text::readNumber and text::roundHalfEven and compares each result with the
 * row's. Qt Test calls a _data slot first, then the slot of the same name once a row, so the
 * column names and types must agree between the two. No state passes from one row to the next.
 */
#include "numbertext.h"

#include <QTest>

// The rule by which a text reads as a number (the idle limit, the local port), and the rounding
// of halves to the even neighbour (the local port, the colour order's components).
class tst_NumberText : public QObject
{
    Q_OBJECT
private slots:
    void readsAsNumber_data();
    void readsAsNumber();
    void roundsHalfToEven_data();
    void roundsHalfToEven();
};

void tst_NumberText::readsAsNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reads");
    QTest::addColumn<double>("value");
    QTest::newRow("digits") << "42" << true << 42.0;
    QTest::newRow("blanks around") << " 42 " << true << 42.0;
    QTest::newRow("tab before") << "\t7" << true << 7.0;
    QTest::newRow("sign") << "-3" << true << -3.0;
    QTest::newRow("plus") << "+3" << true << 3.0;
    QTest::newRow("fraction") << "0.5" << true << 0.5;
    QTest::newRow("point first") << ".5" << true << 0.5;
    QTest::newRow("point last") << "12." << true << 12.0;
    // From here on the texts must be refused. Their 0.0 only fills the column: readsAsNumber()
    // looks at the value just for rows that read.
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("blanks only") << "  " << false << 0.0;
    QTest::newRow("point alone") << "." << false << 0.0;
    QTest::newRow("sign alone") << "-" << false << 0.0;
    QTest::newRow("two points") << "1.2.3" << false << 0.0;
    QTest::newRow("letters") << "ab" << false << 0.0;
    QTest::newRow("digits then letter") << "5a" << false << 0.0;
    // strtod would take this as 1000; here it must give no number, not even the 1 before the
    // letter.
    QTest::newRow("exponent") << "1e3" << false << 0.0;
    QTest::newRow("comma") << "1,5" << false << 0.0;
    QTest::newRow("blank inside") << "1 2" << false << 0.0;
    QTest::newRow("blank after sign") << "- 3" << false << 0.0;
    // U+0663 passes QChar::isDigit(), so this row catches a digit test wider than '0' to '9'.
    QTest::newRow("arabic-indic digit") << QStringLiteral("\u0663") << false << 0.0;
}

void tst_NumberText::readsAsNumber()
{
    QFETCH(QString, text);
    QFETCH(bool, reads);
    QFETCH(double, value);
    const auto number = text::readNumber(text);
    // QCOMPARE returns from the slot on failure, so an empty optional is not dereferenced below.
    QCOMPARE(number.has_value(), reads);
    if (reads)
        QCOMPARE(*number, value);
}

void tst_NumberText::roundsHalfToEven_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("rounded");
    // 12.5 goes down and 13.5 up, both to an even number; std::round would give 13 for the first.
    QTest::newRow("12.5") << 12.5 << 12.0;
    QTest::newRow("13.5") << 13.5 << 14.0;
    QTest::newRow("0.5") << 0.5 << 0.0;
    QTest::newRow("127.5") << 127.5 << 128.0;
    QTest::newRow("12.6") << 12.6 << 13.0;
    QTest::newRow("-2.5") << -2.5 << -2.0;
}

void tst_NumberText::roundsHalfToEven()
{
    QFETCH(double, value);
    QFETCH(double, rounded);
    QCOMPARE(text::roundHalfEven(value), rounded);
}

QTEST_APPLESS_MAIN(tst_NumberText)
#include "tst_numbertext.moc"
