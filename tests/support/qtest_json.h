#pragma once

// QCOMPARE of two JSON values prints them as JSON text. Without this Qt Test
// looks for a QDebug operator<< and, on Windows, tries json's implicit
// conversion to every type one exists for, MSG among them, which fails to
// compile there.
#include <QtTest>
#include <nlohmann/json.hpp>

namespace QTest {
template <>
inline char* toString(const nlohmann::json& value) {
    return qstrdup(value.dump().c_str());
}
}  // namespace QTest
