#include <QTest>

#include "SigV4.h"

// The request signer against the examples of the S3 documentation (the S3 tests check it against
// a live store, when one is installed).
using namespace glimra::server;

class SigV4Test : public QObject
{
    Q_OBJECT

private slots:
    void documentedExamples_data();
    void documentedExamples();
    void presignedLink_data();
    void presignedLink();
};

void SigV4Test::documentedExamples_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("query");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QString>("signature");
    QTest::newRow("GET object, range") << "/test.txt" << QStringList() << QStringList{"Range", "bytes=0-9"}
                                       << "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41";
    QTest::newRow("GET bucket lifecycle") << "/" << QStringList{"lifecycle", ""} << QStringList()
                                          << "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543";
    QTest::newRow("list objects") << "/" << QStringList{"max-keys", "2", "prefix", "J"} << QStringList()
                                  << "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7";
}

void SigV4Test::documentedExamples()
{
    QFETCH(QString, path);
    QFETCH(QStringList, query);
    QFETCH(QStringList, headers);
    QFETCH(QString, signature);
    SignedRequest request{"GET", path.toStdString(), {}, {{"Host", "examplebucket.s3.amazonaws.com"}}, sha256Hex("")};
    for (qsizetype i = 0; i + 1 < query.size(); i += 2)
        request.query.emplace_back(query[i].toStdString(), query[i + 1].toStdString());
    for (qsizetype i = 0; i + 1 < headers.size(); i += 2)
        request.headers.emplace_back(headers[i].toStdString(), headers[i + 1].toStdString());
    const S3Credentials credentials{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1"};
    const Signature signed_ = signV4(request, credentials, 1369353600); // 2013-05-24 00:00:00 UTC

    QCOMPARE(QString::fromStdString(signed_.amzDate), QStringLiteral("20130524T000000Z"));
    const QString authorization = QString::fromStdString(signed_.authorization);
    QVERIFY2(authorization.startsWith(QLatin1String(
                 "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, SignedHeaders=host;")),
             qPrintable(authorization));
    QCOMPARE(authorization.section(QLatin1String("Signature="), 1), signature);
}

void SigV4Test::presignedLink_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("accessKey");
    QTest::addColumn<QString>("expectedQuery");
    // The documented pre-signed GET (query-string authentication) of the same bucket.
    QTest::newRow("documented GET, one day")
        << "/test.txt" << "AKIAIOSFODNN7EXAMPLE"
        << "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
           "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400"
           "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404&X-Amz-SignedHeaders=host";
}

void SigV4Test::presignedLink()
{
    QFETCH(QString, path);
    QFETCH(QString, accessKey);
    QFETCH(QString, expectedQuery);
    const SignedRequest request{"GET", path.toStdString(), {}, {{"Host", "examplebucket.s3.amazonaws.com"}}, {}};
    const S3Credentials credentials{accessKey.toStdString(), "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1"};
    const auto query = presignV4(request, credentials, 1369353600, 86400);
    QCOMPARE(QString::fromStdString(canonicalQuery(query)), expectedQuery);
    // The signature is added last, to the query it signs.
    QCOMPARE(query.back().first, std::string("X-Amz-Signature"));
}

QTEST_GUILESS_MAIN(SigV4Test)
#include "tst_sigv4.moc"
