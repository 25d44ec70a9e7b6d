// Reports as IdKeeper sent them before it moved onto the shared cipher kit, frozen from
// that build: the tool port's listener must keep reading exactly the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "IdKeeper.h"

namespace {

// The pass phrase and app key the frozen vectors were made with; changing either one changes every
// expected string below.
constexpr char kPassPhrase[] = "QLRMKDH";
constexpr char kAppKey[] = "7e188ca1dec6a2b570e88fb386905911";

// One frozen case: the user name given to UserIdRecord, and the Base64 text EncipherReport must
// still return for that record.
struct Frozen {
    const char* userName;
    const char* base64;
};

}  // namespace

// Covers an ASCII name, a name in Chinese characters (non-ASCII bytes in the literal) and the
// empty name, all under the same app key.
TEST(IdKeeperReportVectors, RecordsOfSeveralUsersEncipherAsBefore) {
    const Frozen cases[] = {
        {"ovuser",
         "4Kf1+LOkZ3Wj31GTZovH8DNDSD9izdQDwKFbU+"
         "g4KZtZ3w663XdTQpiWmVvMgK9JxV7m1zDTGjvYj7WUEwVAqGUUfAfLwnndD5xDd3mUG/"
         "0yiqeLRE72rw7vP4d/1ZfUIPT6dB2geVv++kbxWvbu1AnfDB9h6pOGI+aZEU1c8q/3Q0/"
         "raTlMcmkYPtaJ1DVwpUT0cL1IpQu6bxiod9Uo"
         "gjRHnImtnPCOo19Sgo0kFrVJJAAKUENLpliA9m5IAMzdsFOWX5QhJmzd79kLhr0pMYMtRV6/"
         "0+BBknElEYtpFogzZKqDdJHJREfkv/"
         "DRYplq"},
        {"用户名",
         "4Kf1+LOkZ3Wj31GTZovH8DNDSD9izdQDwKFbU+"
         "g4KZtZ3w663XdTQpiWmVvMgK9JxV7m1zDTGjvYj7WUEwVAqGUUfAfLwnndD5xDd3mUG/"
         "0yiqeLRE72rw7vP4d/1ZfUIPT6dB2geVv++kbxWvbu1AnfDB9h6pOGI+aZEU1c8q/3Q0/"
         "raTlMcmkYPtaJ1DVwpUT0cL1IpQu6bxiod9Uo"
         "gjRHnImtnPCOo19Sgo0kFrVJJAAKUENLpliA9m5IAMzdsFOWX5QhJmzd79kLhr0pMYMtRV6/"
         "0+BBknElEYtpFoi3VJAxboq4KbKOM1DjV+"
         "iJB3osyTCQJHO8KM/SZTJ6Rw=="},
        {"",
         "4Kf1+LOkZ3Wj31GTZovH8DNDSD9izdQDwKFbU+"
         "g4KZtZ3w663XdTQpiWmVvMgK9JxV7m1zDTGjvYj7WUEwVAqGUUfAfLwnndD5xDd3mUG/"
         "0yiqeLRE72rw7vP4d/1ZfUIPT6dB2geVv++kbxWvbu1AnfDB9h6pOGI+aZEU1c8q/3Q0/"
         "raTlMcmkYPtaJ1DVwpUT0cL1IpQu6bxiod9Uo"
         "gjRHnImtnPCOo19Sgo0kFrVJJAAKUENLpliA9m5IAMzdsFOWX5QhJmzd79kLhr0pMYMtRV6/"
         "0+BBknElEYtpFoi70e54kV99sfyaUI0VdSNV"},
    };
    // Each record is built fresh and then enciphered; on a mismatch the user name is streamed into
    // the failure message, so the failing case is named.
    for (const Frozen& c : cases) {
        const std::string json = idkeeper::UserIdRecord(c.userName, kAppKey);
        EXPECT_EQ(idkeeper::EncipherReport(json, kPassPhrase), c.base64) << c.userName;
    }
}

// Runs of 'x' exercise the padding apart from any record layout. Lengths 0, 1 and 15 each come
// back as 24 Base64 characters (16 bytes), while 16 and 17 come back as 44 (32 bytes), so an input
// of exactly 16 bytes grows by a whole 16 bytes.
TEST(IdKeeperReportVectors, PaddingOfEveryLengthClassAndAnotherKeyAsBefore) {
    const struct {
        size_t length;
        const char* passPhrase;
        const char* base64;
    } cases[] = {
        {0, kPassPhrase, "FEIyTh/UoH2Y/H2Uz+VTXc=="},
        {1, kPassPhrase, "VyqyBjuUhZNJRYf/Ng15RX=="},
        {15, kPassPhrase, "RPDpV2D0qVZeb3eo4BNVDX=="},
        {16, kPassPhrase, "Ni3IECowl6jLJalPXE9ynGWmUtFFvMj91is8ceTBGpP="},
        {17, kPassPhrase, "Ni1SRQzms7sZYxlJOM6jsBLMAREwL4Kc5GAUOScrqwd="},
        {172, kPassPhrase,
         "Ni0ECXurz6gVCktWIK8nzKK3vhsHKLOPiozbZJMJQT5A6fX5YpI6wC1fcCuwuSDe7btJAOGMu9nR2vusX6t/"
         "h1KHnk0bbZDEvALs6FImwHF3"
         "KssYJuSfWTwam0jpW/XFFeu6xTRe10LU8KVKEDdoNRK3rXdNsMiuiTaQ/"
         "fnBpcIHJXdVWGLKo+xGhQAtHZVvXPxIcEKb7QiQvwnLrwJG96mY"
         "0hTdhEZCW8MjNfWDz9o="},
    };
    // The length is streamed into a failure so the length class that broke is visible.
    for (const auto& c : cases)
        EXPECT_EQ(idkeeper::EncipherReport(std::string(c.length, 'x'), c.passPhrase), c.base64) << c.length;
    // A different pass phrase on a short input checks that the phrase itself, not only the text,
    // reaches the cipher.
    EXPECT_EQ(idkeeper::EncipherReport("{}", "another pass phrase"), "kYUzj0fWapx1gdfbIbZR8w==");
}
