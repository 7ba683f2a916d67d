/*
 * Feeds log texts through kvr::maskCredentials and compares the complete result, so a credential
 * left readable and damage to the text around it both fail. The first test runs a table with the
 * built-in key names; the second passes further names in the call. In both, the key keeps its
 * spelling and just the value gives way to three stars.
 */
#include <gtest/gtest.h>

#include "LogMask.h"

TEST(LogMask, MasksCredentialValuesWherever) {
  // A JSON string keeps its quotes around the stars, while a number, array or object is replaced
  // whole: 12345 becomes *** without quotes. In key=value text the quotes go as well, so token="a
  // b" becomes token=***.
  const struct {
    const char* name;
    QString in;
    QString out;
  } rows[] = {
      {"json", R"({"token":"abc123","room":"r1"})", R"({"token":"***","room":"r1"})"},
      {"json spaced", R"({ "sig" : "x\"y", "a":1 })", R"({ "sig" : "***", "a":1 })"},
      {"json number", R"({"token":12345,"b":2})", R"({"token":***,"b":2})"},
      {"json null kept", R"({"token":null})", R"({"token":null})"},
      {"json suffixes", R"({"userSig":"s","access_token":"t","Password":"p"})",
       R"({"userSig":"***","access_token":"***","Password":"***"})"},
      {"json in json string", R"({"msg":"{\"token\":\"abc\",\"x\":\"y\"}"})",
       R"({"msg":"{\"token\":\"***\",\"x\":\"y\"}"})"},
      {"query", "https://h/p?a=1&token=abc&sig=d%2F&z=2", "https://h/p?a=1&token=***&sig=***&z=2"},
      {"key value", "login sig:abc, pwd=secret", "login sig:***, pwd=***"},
      {"line start", "token=abc", "token=***"},
      {"quoted values", R"(token="a b" user=x {sig: 'c d'})", R"(token=*** user=x {sig: ***})"},
      {"no credentials", R"({"signal":"on","design":"x","tokens":"3"})",
       R"({"signal":"on","design":"x","tokens":"3"})"},
      {"plain words", "token expired for sig check", "token expired for sig check"},
      {"chinese line", QStringLiteral("增加信息队列，key:k,id:1,request:r,msg:{\"token\":\"秘密\"}"),
       QStringLiteral("增加信息队列，key:k,id:1,request:r,msg:{\"token\":\"***\"}")},
      {"empty", "", ""},
      // Keys as the parser reads them, values of every kind.
      {"escaped key", R"({"\u0074oken":"abc","room":"r1"})", R"({"\u0074oken":"***","room":"r1"})"},
      {"escaped key number", R"({"s\u0069g":12})", R"({"s\u0069g":***})"},
      {"array value", R"({"token":["abc","def"],"room":"r1"})", R"({"token":***,"room":"r1"})"},
      {"object value", R"({"sig":{"v":"abc"},"a":[1]})", R"({"sig":***,"a":[1]})"},
      {"nested", R"(user://{"a":{"b":[{"password":"p1"}]}})", R"(user://{"a":{"b":[{"password":"***"}]}})"},
      {"escaped key in json string", R"({"msg":"{\"\\u0074oken\":[\"abc\"]}"})", R"({"msg":"{\"\\u0074oken\":***}"})"},
      {"unclosed array", R"({"token":["abc")", R"({"token":***)"},
      {"key names a value only", R"({"name":"token","x":"sig"})", R"({"name":"token","x":"sig"})"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the name tells which row failed.
  for (const auto& row : rows) EXPECT_EQ(kvr::maskCredentials(row.in), row.out) << row.name;
}

TEST(LogMask, ExtraKeys) {
  // The voice sign-in also hides the account.
  const QString in = R"({"account":"u1","password":"p","room":"r"})";
  // Just "account" is passed, yet the password is hidden too: extra names add to the built-in ones
  // instead of replacing them.
  EXPECT_EQ(kvr::maskCredentials(in, {"account"}), R"({"account":"***","password":"***","room":"r"})");
  // The same input without the list shows the account again, so an extra name holds for its own
  // call and is not remembered.
  EXPECT_EQ(kvr::maskCredentials(in), R"({"account":"u1","password":"***","room":"r"})");
  EXPECT_EQ(kvr::maskCredentials("a.b=1&x=2", {"a.b"}), "a.b=***&x=2");  // names are literal
  // If the dot were read as a regular expression wildcard, a.b would match aXb and this value
  // would be hidden.
  EXPECT_EQ(kvr::maskCredentials("aXb=1", {"a.b"}), "aXb=1");
  // Found in any case and when a JSON escape spells them.
  EXPECT_EQ(kvr::maskCredentials("ACCOUNT=u1", {"account"}), "ACCOUNT=***");
  EXPECT_EQ(kvr::maskCredentials(R"({"\u0061ccount":"u1"})", {"account"}), R"({"\u0061ccount":"***"})");
}
