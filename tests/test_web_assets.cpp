// The status page as the program keeps it: every file of dnc/web/ served
// byte for byte with the type a browser needs (a stylesheet served as
// text/plain is refused under nosniff), so what a developer edits is what
// the browser gets, and nothing else answers to a name.
#include "dnc/web_assets.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{

QString webFolder()
{
    const char *source = std::getenv("KESCOMM_TEST_SOURCE_DIR");
    return QString::fromLocal8Bit(source ? source : "") + "/dnc/web";
}

std::string expectedType(const QString &name)
{
    if (name.endsWith(".html"))
        return "text/html; charset=utf-8";
    if (name.endsWith(".css"))
        return "text/css; charset=utf-8";
    if (name.endsWith(".js"))
        return "text/javascript; charset=utf-8";
    return "?";
}

TEST(WebAssets, EveryFileOfThePageIsKeptByteForByteWithItsType)
{
    const QStringList names = QDir(webFolder()).entryList(QDir::Files, QDir::Name);
    ASSERT_TRUE(names.contains("index.html") && names.contains("machine.html") &&
                names.contains("app.css") && names.contains("app.js"))
        << "page files looked for in " << webFolder().toStdString();
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const auto asset = webAsset(name.toStdString());
        ASSERT_TRUE(asset.has_value());
        const QByteArray file = testsupport::readFile(webFolder() + "/" + name);
        EXPECT_EQ(std::string(asset->body), file.toStdString());
        EXPECT_EQ(std::string(asset->contentType), expectedType(name));
    }
}

TEST(WebAssets, OnlyAnAssetsOwnNameFindsIt)
{
    for (const char *name : {"", "index", "INDEX.HTML", "/index.html", "../web/index.html",
                             "index.html/", "web/app.css", "nothing.html"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(webAsset(name).has_value());
    }
}

} // namespace
