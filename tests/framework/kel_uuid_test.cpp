/*
 * Makes 200 identifiers and checks each is 36 lowercase hex characters with dashes at 8, 13, 18
 * and 23, the version digit 4, a variant digit among 8, 9, a and b, and no repeat.
 */
#include "framework/kel_uuid.h"

#include <gtest/gtest.h>

#include <set>

TEST(KelUuid, RandomVersionFourInItsTextFormAndNeverTwice) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = kel_make_uuid();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t k = 0; k < id.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23)
                EXPECT_EQ(id[k], '-') << id;
            else
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[k])) && !std::isupper(id[k])) << id;
        }
        EXPECT_EQ(id[14], '4') << id;                                   // version 4
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos); // the variant
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
}
