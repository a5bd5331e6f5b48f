#include "base/miscutils.h"
#include "base/reportstream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using platform::RegistryRoot;

TEST(AnalyseUri, Parts)
{
    std::string protocol, host, path, user, password;
    int hasPort = -1, hasCredentials = -1;
    uint32_t port = 7;
    MemFile report;
    ReportStream stream(&report);
    ASSERT_TRUE(analyseURI("ldap://jan:tajne@ldap.example.pl:389/c=PL", protocol, host, hasPort, port, path,
                           hasCredentials, user, password, &stream));
    EXPECT_EQ("ldap", protocol);
    EXPECT_EQ("jan", user);
    EXPECT_EQ("tajne", password);
    EXPECT_EQ("ldap.example.pl", host);
    EXPECT_EQ(1, hasCredentials);
    EXPECT_EQ(1, hasPort);
    EXPECT_EQ(389u, port);
    EXPECT_EQ("c=PL", path);
    ASSERT_TRUE(analyseURI("ldap://jan@host/x/y", protocol, host, hasPort, port, path, hasCredentials, user,
                           password, nullptr));
    EXPECT_EQ("jan", user);
    EXPECT_EQ("", password);
    EXPECT_EQ("x/y", path);
    ASSERT_TRUE(analyseURI("http://host/", protocol, host, hasPort, port, path, hasCredentials, user, password,
                           nullptr));
    EXPECT_EQ(0, hasPort);
    EXPECT_EQ(0u, port);
    EXPECT_EQ("", path);
    EXPECT_EQ(0, hasCredentials);
    ASSERT_TRUE(analyseURI("http://host", protocol, host, hasPort, port, path, hasCredentials, user, password,
                           nullptr));
    EXPECT_EQ("host", host);
    EXPECT_EQ(0, report.length());
}

TEST(AnalyseUri, Failures)
{
    std::string protocol, host, path, user, password;
    int hasPort, hasCredentials;
    uint32_t port;
    MemFile report;
    ReportStream stream(&report);
    EXPECT_FALSE(analyseURI("host:80", protocol, host, hasPort, port, path, hasCredentials, user, password, &stream));
    EXPECT_EQ("analyseURI: niepoprawny format URI\r\n",
              std::string(reinterpret_cast<char*>(report.data()), static_cast<size_t>(report.length())));
    for (const char* bad : {"abc", "", "80x", "70000", "99999999999"}) {
        MemFile r;
        ReportStream rs(&r);
        std::string uri = std::string("http://host:") + bad + "/x";
        EXPECT_FALSE(analyseURI(uri.c_str(), protocol, host, hasPort, port, path, hasCredentials, user, password, &rs))
            << bad;
        EXPECT_EQ(std::string("analyseURI: niepoprawny format URI - nieparsowalny port serwera: ") + bad + "\r\n",
                  std::string(reinterpret_cast<char*>(r.data()), static_cast<size_t>(r.length())));
    }
    EXPECT_FALSE(analyseURI(nullptr, protocol, host, hasPort, port, path, hasCredentials, user, password, nullptr));
}

TEST(RegistryPath, Split)
{
    RegistryRoot root = RegistryRoot::None;
    std::string subkey, value;
    ASSERT_TRUE(parseRegistryPath("hkey_local_machine\\SOFTWARE\\MIRVAL KSO\\TALVORIN\\3.9\\LogOutput", root, subkey,
                                  value));
    EXPECT_EQ(RegistryRoot::LocalMachine, root);
    EXPECT_EQ("SOFTWARE\\MIRVAL KSO\\TALVORIN\\3.9", subkey);
    EXPECT_EQ("LogOutput", value);
    ASSERT_TRUE(parseRegistryPath("\\HKEY_CURRENT_USER\\k\\v", root, subkey, value));
    EXPECT_EQ(RegistryRoot::CurrentUser, root);
    EXPECT_EQ("k", subkey);
    EXPECT_FALSE(parseRegistryPath("HKLM\\x\\y", root, subkey, value));
    EXPECT_FALSE(parseRegistryPath("HKEY_USERS", root, subkey, value));
    EXPECT_FALSE(parseRegistryPath("HKEY_USERS\\", root, subkey, value));
    EXPECT_FALSE(parseRegistryPath("HKEY_USERS\\value", root, subkey, value)); // no subkey
    EXPECT_FALSE(parseRegistryPath("HKEY_USERS\\k\\", root, subkey, value));
    EXPECT_FALSE(parseRegistryPath("HKEY_USERS\\\\v", root, subkey, value));
}

class DataPath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_DATA_HOME");
        saved = old ? old : "";
        hadValue = old != nullptr;
        setenv("XDG_DATA_HOME", "/srv/data", 1);
    }
    void TearDown() override
    {
        if (hadValue)
            setenv("XDG_DATA_HOME", saved.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    std::string saved;
    bool hadValue = false;
};

TEST_F(DataPath, UnderTheDataFolder)
{
    std::string folder;
    ASSERT_TRUE(getLocalAppDataPath(folder));
    EXPECT_EQ("/srv/data", folder);
    char out[4096];
    ASSERT_TRUE(resolveDataPath("db/certs.dat", out, sizeof out));
    EXPECT_STREQ("/srv/data/TAL-VORIN/db/certs.dat", out);
    ASSERT_TRUE(buildDBDirectory("/var/lib/x/../db", out, sizeof out));
    EXPECT_STREQ("/var/lib/db", out);
    EXPECT_FALSE(resolveDataPath("db/certs.dat", out, 10)); // does not fit
    EXPECT_EQ(2, resolveProfilePath("profile", out, sizeof out));
    EXPECT_EQ(1, resolveProfilePath("dir/", out, sizeof out));
    EXPECT_EQ(1, resolveProfilePath("", out, sizeof out));
    EXPECT_EQ(0, resolveProfilePath("/p/a.p12", out, sizeof out));
    EXPECT_STREQ("/p/a.p12", out);
    EXPECT_EQ(0, resolveProfilePath("a.p12", out, sizeof out));
    EXPECT_STREQ("/srv/data/TAL-VORIN/a.p12", out);
    EXPECT_EQ(3, resolveProfilePath("a.p12", out, 5));

    unsetenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        ASSERT_TRUE(getLocalAppDataPath(folder));
        EXPECT_EQ(std::string(home) + (std::string(home).back() == '/' ? "" : "/") + ".local/share", folder);
    }
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    ASSERT_TRUE(getLocalAppDataPath(folder));
    EXPECT_EQ('/', folder[0]);
}

TEST(TextUtilities, HexStringAndBackslashes)
{
    const uint8_t bytes[] = {0x0A, 0xFF};
    std::string out = "kept";
    bytesToHexString(bytes, 0, out);
    EXPECT_EQ("kept", out);
    bytesToHexString(bytes, 2, out);
    EXPECT_EQ("0AFF", out);
    std::string path = "a/b\\c/";
    toBackslashPath(path);
    EXPECT_EQ("a\\b\\c\\", path);
}

} // namespace
