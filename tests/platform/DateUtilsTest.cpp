// Date-time values: anchors of the calendar, every day of the years 1 to 9999 both ways, and the
// errors for impossible dates and times.
#include <gtest/gtest.h>

#include "platform/DateUtils.h"

TEST(DateUtils, AnchorsAndEveryDayRoundTrip)
{
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1970, 1, 1), 25569.0);
    EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
    EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465.0);
    EXPECT_EQ(EncodeDate(1, 1, 1), -693593.0);

    // Walk the calendar day by day from 1 January of year 1: each day is one more than the last
    // and decodes to itself.
    double expected = EncodeDate(1, 1, 1);
    for (int y = 1; y <= 9999; ++y)
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= DaysInMonth(y, m); ++d) {
                ASSERT_EQ(EncodeDate(y, m, d), expected) << y << "-" << m << "-" << d;
                int yy, mm, dd;
                DecodeDate(expected, yy, mm, dd);
                ASSERT_TRUE(yy == y && mm == m && dd == d) << y << "-" << m << "-" << d;
                expected += 1;
            }
    EXPECT_EQ(DaysInMonth(1900, 2), 28);
    EXPECT_EQ(DaysInMonth(2000, 2), 29);
    EXPECT_EQ(DaysInMonth(2023, 2), 28);
}

TEST(DateUtils, TimesAndErrors)
{
    int h, mi, s, ms;
    DecodeTime(EncodeDate(2020, 6, 15) + EncodeTime(23, 59, 59, 999), h, mi, s, ms);
    EXPECT_EQ((std::vector<int>{h, mi, s, ms}), (std::vector<int>{23, 59, 59, 999}));
    DecodeTime(12345.5, h, mi, s, ms);
    EXPECT_EQ((std::vector<int>{h, mi, s, ms}), (std::vector<int>{12, 0, 0, 0}));
    // A value a hair below midnight stays on its own day.
    DecodeTime(1.0 - 1e-12, h, mi, s, ms);
    EXPECT_EQ(h, 23);

    const char* badDate = "Argument incorrect pour l'encodage de date";
    const char* badTime = "Argument incorrect pour l'encodage de l'heure";
    struct Case {
        int a, b, c, d;
        bool isDate;
    };
    const Case cases[] = {
        {0, 1, 1, 0, true},     {10000, 1, 1, 0, true}, {2020, 0, 1, 0, true},
        {2020, 13, 1, 0, true}, {2020, 4, 31, 0, true}, {1900, 2, 29, 0, true},
        {24, 0, 0, 0, false},   {0, 60, 0, 0, false},   {0, 0, 60, 0, false},
        {0, 0, 0, 1000, false}, {-1, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        try {
            if (c.isDate)
                EncodeDate(c.a, c.b, c.c);
            else
                EncodeTime(c.a, c.b, c.c, c.d);
            ADD_FAILURE() << "no error for " << c.a << " " << c.b << " " << c.c << " " << c.d;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message, c.isDate ? badDate : badTime);
        }
    }
}
