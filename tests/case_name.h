// SPDX-License-Identifier: BSD-2-Clause
// Names each case of a parameterised test after the name field of its
// parameter: INSTANTIATE_TEST_SUITE_P(Prefix, Suite, Values(...), CaseName()).
#ifndef VOLTRIEV_CASE_NAME_H
#define VOLTRIEV_CASE_NAME_H

#include <gtest/gtest.h>
#include <string>

struct CaseName {
    template <typename T> std::string operator()(const testing::TestParamInfo<T> &i) const
    {
        return i.param.name;
    }
};

#endif
