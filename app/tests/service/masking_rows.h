#pragma once
// Texts holding real secret shapes, what masking makes of them, and the parts that must never
// come through: shared by the masking table and the logger's whole-path test.

#include <QString>
#include <QStringList>

#include <vector>

struct MaskingRow {
    const char* name;
    QString input;
    QString masked;
    QStringList secrets;  // none of these may survive anywhere
};

inline const QString kWireGuardKey = QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=");
inline const QString kJwt = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJlLXBhcnQ");

inline const std::vector<MaskingRow>& maskingRows() {
    static const std::vector<MaskingRow> rows = {
        // The examples the masking is specified by.
        {"pair then a plain pair", "access_token=abc123 user=bob", "access_token=<hidden> user=bob", {"abc123"}},
        {"json member at", R"({"at": "xyz987", "username": "bob"})", R"({"at": "<hidden>", "username": "bob"})", {"xyz987"}},
        {"nested map", "{token: {access: a1b2, refresh: r3d4}, username: bob}", "{token: <hidden>, username: bob}",
         {"a1b2", "r3d4"}},
        {"authorization header", "Authorization: Bearer abc.def-ghi", "Authorization: <hidden>", {"abc.def-ghi"}},
        {"already hidden bearer", "Bearer <hidden>", "Bearer <hidden>", {}},
        {"enrolment key", "enrolled with 12_abcdefghijklmnopqrst now", "enrolled with <hidden> now",
         {"abcdefghijklmnopqrst"}},
        {"pem without end", "cert -----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg\nkqhkiG9w0BAQEFAAS",
         "cert -----BEGIN PRIVATE KEY----- <hidden>", {"MIIEvQIBADANBg", "kqhkiG9w0BAQEFAAS"}},
        // One row per step.
        {"pem with end", "a -----BEGIN CERTIFICATE-----\nMIIBszCCAVmg\n-----END CERTIFICATE----- b",
         "a -----BEGIN CERTIFICATE----- <hidden> -----END CERTIFICATE----- b", {"MIIBszCCAVmg"}},
        {"pair by name", "mysessionid=s3ss10n&page=2", "mysessionid=<hidden>&page=2", {"s3ss10n"}},
        {"bearer alone", "header Bearer abc123xyz sent", "header Bearer <hidden> sent", {"abc123xyz"}},
        {"jwt", "jwt " + kJwt + " end", "jwt <hidden> end", {"c2lnbmF0dXJlLXBhcnQ", "eyJzdWIiOiIxMjM0In0"}},
        {"wireguard key", "wg peer " + kWireGuardKey + " ok", "wg peer <hidden> ok", {kWireGuardKey.left(20)}},
        // Real secret shapes.
        {"json secrets",
         R"({"password": "p4ss", "api_key": "k3y1", "private_key": "pr1v", "client_secret": "cl1s", "secret_key": "s3kk", "name": "n"})",
         R"({"password": "<hidden>", "api_key": "<hidden>", "private_key": "<hidden>", "client_secret": "<hidden>", "secret_key": "<hidden>", "name": "n"})",
         {"p4ss", "k3y1", "pr1v", "cl1s", "s3kk"}},
        {"quoted member with a secret word", R"({"x-auth-token": "t0k3n"})", R"({"x-auth-token": "<hidden>"})", {"t0k3n"}},
        {"single quotes", "{'token': 'abc9', 'user': 'bob'}", "{'token': '<hidden>', 'user': 'bob'}", {"abc9"}},
        {"bearer in json", R"({"authorization": "Bearer zz99"})", R"({"authorization": "<hidden>"})", {"zz99"}},
        {"name keeps its case", "ACCESS_TOKEN=Abc777", "ACCESS_TOKEN=<hidden>", {"Abc777"}},
        {"cookie with several cookies", "Cookie: sid=c00k1e; theme=dark; csrftoken=cs4f",
         "Cookie: <hidden>", {"c00k1e", "cs4f", "dark"}},
        {"set-cookie to the line end", "Set-Cookie: session=abc5; Path=/; HttpOnly\nnext line",
         "Set-Cookie: <hidden>\nnext line", {"abc5", "HttpOnly"}},
        {"password in a url", "GET https://user:pa55word@host.example/path", "GET https://user:<hidden>@host.example/path",
         {"pa55word"}},
        {"passwords in a query", "https://h.example/x?password=pw1x&token=t0kx&page=2",
         "https://h.example/x?password=<hidden>&token=<hidden>&page=2", {"pw1x", "t0kx"}},
        {"bearer header with a jwt", "Authorization: Bearer " + kJwt, "Authorization: <hidden>", {kJwt.mid(40)}},
        {"plain text", "Application started.", "Application started.", {}},
    };
    return rows;
}
