#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "sync/token_store.h"
#include "tests/support/data_folder_guard.h"
#include "tests/support/sync_test_support.h"

namespace kestrava {
namespace {

using test::CredentialGuard;
using testing::ElementsAre;

TEST(TokenStore, NothingStoredReadsAsSignedOut)
{
    CredentialGuard credentials;
    EXPECT_FALSE(readServiceToken().has_value());
    EXPECT_FALSE(deleteServiceToken());
}

TEST(TokenStore, TokensRoundTripByteForByte)
{
    CredentialGuard credentials;
    const std::string cases[] = {
        "plain-token", "\xC3\xA9\xFF\x80\x7F", std::string("before\0after", 12), std::string(2000, 'k'), "x",
    };
    for (const std::string& token : cases) {
        SCOPED_TRACE(token.size());
        ASSERT_TRUE(storeServiceToken(token));
        const std::optional<std::string> read = readServiceToken();
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, token);
        EXPECT_EQ(read->size(), token.size());
    }
    EXPECT_TRUE(deleteServiceToken());
    EXPECT_FALSE(readServiceToken().has_value());
    EXPECT_FALSE(deleteServiceToken());
}

TEST(TokenStore, WritesOneGenericLocalMachineCredential)
{
    CredentialGuard credentials;
    ASSERT_TRUE(storeServiceToken("first"));
    ASSERT_TRUE(storeServiceToken("second"));
    EXPECT_EQ(readServiceToken(), "second");

    DWORD count = 0;
    PCREDENTIALW* all = nullptr;
    ASSERT_TRUE(CredEnumerateW(L"Kestrava/*", 0, &count, &all));
    ASSERT_EQ(count, 1u);
    const CREDENTIALW& c = *all[0];
    EXPECT_EQ(c.Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_STREQ(c.TargetName, L"Kestrava/service-token");
    EXPECT_STREQ(c.UserName, L"Kestrava");
    EXPECT_EQ(c.Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.CredentialBlob), c.CredentialBlobSize), "second");
    CredFree(all);
}

TEST(TokenStore, AnEmptyBlobReadsAsNoTokenButCanBeDeleted)
{
    CredentialGuard credentials;
    ASSERT_TRUE(storeServiceToken(""));
    EXPECT_TRUE(test::credentialExists());
    EXPECT_FALSE(readServiceToken().has_value());
    EXPECT_TRUE(deleteServiceToken());
    EXPECT_FALSE(test::credentialExists());
}

TEST(TokenStore, ARefusedWriteIsLoggedWithTheStoreError)
{
    test::DataFolderGuard data;
    CredentialGuard credentials;
    credentialCalls().write = [](PCREDENTIALW, DWORD) -> BOOL {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    };
    EXPECT_FALSE(storeServiceToken("refused-token"));
    EXPECT_FALSE(test::credentialExists());
    EXPECT_THAT(test::logLines(), ElementsAre("[agent] token: credential manager write failed (err 24)"));
}

TEST(TokenStore, AFailedReadIsNoToken)
{
    CredentialGuard credentials;
    ASSERT_TRUE(storeServiceToken("stored"));
    credentialCalls().read = [](LPCWSTR, DWORD, DWORD, PCREDENTIALW*) -> BOOL {
        SetLastError(ERROR_NO_SUCH_LOGON_SESSION);
        return FALSE;
    };
    EXPECT_FALSE(readServiceToken().has_value());
}

} // namespace
} // namespace kestrava
