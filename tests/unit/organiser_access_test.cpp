// Who may load what of the organiser's page, and how the connection room
// judges a request before httplib reads it: the token made, given, compared
// and found in a cookie; the projector's paths; and requests whole, still
// coming, or over a limit.
#include "organiser/page_access.h"
#include "organiser/page_connections.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

// Thirty-two hex digits at 4 bits each make the 128 bits. Each made token must also pass
// isTokenText, the rule that given tokens are held to, so the two cannot drift apart.
TEST(OrganiserAccess, TheSystemsTokenIs128BitsInHex) {
    std::set<std::string> made;
    for (int i = 0; i < 20; ++i) {
        std::string token;
        // ASSERT, not EXPECT: the checks below mean nothing on a token that was not made.
        ASSERT_TRUE(makeToken(token));
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        EXPECT_TRUE(isTokenText(token));
        made.insert(token);
    }
    // The set drops duplicates, so 20 entries show that no two calls gave the same token.
    EXPECT_EQ(made.size(), 20u);
}

TEST(OrganiserAccess, AGivenTokenStandsInAnAddressAsItIs) {
    // The first is 16 characters long, the shortest accepted; the second adds capitals and the
    // marks - _ . ~, which a URL carries without escaping.
    for (const char* token : {"0123456789abcdef", "given-token_0123456789.abc~XYZ"})
        EXPECT_TRUE(isTokenText(token)) << token;
    // The first four fail by length: 0, 11, 15 and 257 characters. The others are 17 or longer and
    // fail for one kind of character: a space, &, % or a line feed, which would end or change the
    // token inside an address.
    for (const std::string& token :
         {std::string(""), std::string("short-token"), std::string(15, 'a'), std::string(257, 'a'),
          std::string("with space in it!"), std::string("0123456789abcdef&x"),
          std::string("0123456789abcdef%20"), std::string("0123456789abcdef\n")})
        EXPECT_FALSE(isTokenText(token)) << token;
}

TEST(OrganiserAccess, OnlyTheTokenItselfIsTheToken) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(sameToken(token, token));
    // Each differs from the token in one way: empty, a character short, a character long, wrong at
    // the first or the last place, the right length but all NUL bytes, or only its first half.
    for (const std::string& given :
         {std::string(""), token.substr(0, 31), token + "0", "1" + token.substr(1),
          token.substr(0, 31) + "e", std::string(32, '\0'), token.substr(0, 16)})
        EXPECT_FALSE(sameToken(given, token)) << given;
    // Plain equality would say yes here, so sameToken needs its own rule for an empty token.
    EXPECT_FALSE(sameToken("", "")) << "no token, no entry";
}

TEST(OrganiserAccess, TheCookieIsFoundAmongOthers) {
    struct Case {
        const char* header;
        const char* value;
    } const cases[] = {
        {"tovaquill_page=abc", "abc"},
        {"a=b; tovaquill_page=abc; c=d", "abc"},
        {"a=b;tovaquill_page=abc", "abc"},
        {"xtovaquill_page=abc", ""},
        {"tovaquill_page_old=abc", ""},
        {"tovaquill_page", ""},
        {"", ""},
        {"tovaquill_page=", ""},
    };
    // The name must match whole, so a longer name that starts or ends with it does not count, and
    // the space after a semicolon is optional. An absent cookie and one with no value both give an
    // empty string; a caller cannot tell them apart.
    for (const Case& c : cases)
        EXPECT_EQ(cookieValue(c.header, kTokenCookie), c.value) << c.header;
}

TEST(OrganiserAccess, AnyoneLoadsTheProjectorsPathsOnly) {
    for (const char* path :
         {"/projector", "/projector.json", "/projector.js", "/common.js", "/page.css", "/icon.png"})
        EXPECT_TRUE(isOpenPath(path)) << path;
    // Paths are compared exactly: a trailing slash, a capital or anything after an open path
    // closes it. The page's own script is closed although the shared script and the style sheet
    // are open.
    for (const char* path : {"/", "/page.js", "/teams.json", "/teams.csv", "/story.json",
                             "/projector/", "/Projector", "/projector.json/x", ""})
        EXPECT_FALSE(isOpenPath(path)) << path;
}

// Hides judgeRequest's out parameter from tests that need only the verdict. A given length is
// overwritten whatever the verdict, with 0 if judgeRequest leaves it alone.
RequestVerdict judged(const std::string& bytes, size_t* length = nullptr) {
    size_t whole = 0;
    const RequestVerdict verdict = judgeRequest(bytes, whole);
    if (length != nullptr)
        *length = whole;
    return verdict;
}

// Stops before the blank line that ends a head, so tests can add headers and then "\r\n". By
// itself it is an incomplete request.
const std::string kGet = "GET /teams.json HTTP/1.1\r\nHost: localhost\r\n";

TEST(OrganiserConnections, AWholeRequestIsItsHeadAndItsBody) {
    size_t length = 0;
    EXPECT_EQ(judged(kGet + "\r\n", &length), RequestVerdict::Whole);
    EXPECT_EQ(length, kGet.size() + 2);
    EXPECT_EQ(judged(kGet + "\r\nGET / HTTP/1.1\r\n", &length), RequestVerdict::Whole)
        << "the next request, pipelined, waits its turn";
    EXPECT_EQ(length, kGet.size() + 2);
    EXPECT_EQ(judged(kGet + "Content-Length: 4\r\n\r\nabcdGET", &length), RequestVerdict::Whole);
    // 25 is the 17 characters of the header, its CR LF, the blank line's CR LF and the 4 body
    // bytes; the GET after them is not counted.
    EXPECT_EQ(length, kGet.size() + 25);
    // Bare line feeds end lines too: 14 characters and two of them make 16.
    EXPECT_EQ(judged("GET / HTTP/1.0\n\n", &length), RequestVerdict::Whole);
    EXPECT_EQ(length, 16u);
    // Cut in turn before the first byte, inside the request line, before the blank line, halfway
    // through it, and one byte short of the declared body.
    for (const std::string& part : {std::string(""), std::string("GET / HT"), kGet, kGet + "\r",
                                    kGet + "Content-Length: 4\r\n\r\nabc"})
        EXPECT_EQ(judged(part), RequestVerdict::Incomplete) << part;
}

TEST(OrganiserConnections, RequestsOverALimitAreRefusedAsSoonAsItShows) {
    const std::string line(kRequestLineLimit - 2, 'a'); // with CR LF, at the limit
    EXPECT_EQ(judged(line), RequestVerdict::Incomplete);
    // The limit counts the line end. These bytes fill it exactly with no line end, which is still
    // tolerated; one more byte is refused without waiting for the end.
    EXPECT_EQ(judged(line + "aa"), RequestVerdict::Incomplete);
    EXPECT_EQ(judged(line + "aaa"), RequestVerdict::LineTooLong) << "no line end yet";
    EXPECT_EQ(judged(line + "\r\n"), RequestVerdict::Incomplete);
    EXPECT_EQ(judged(line + "a\r\n"), RequestVerdict::LineTooLong);

    // "X: " is 3 bytes and CR LF 2, so this header with its line end is exactly at the limit.
    const std::string header = "X: " + std::string(kHeaderLineLimit - 5, 'a');
    EXPECT_EQ(judged(kGet + header + "\r\n"), RequestVerdict::Incomplete);
    EXPECT_EQ(judged(kGet + header + "a\r\n"), RequestVerdict::HeadTooLarge);
    EXPECT_EQ(judged(kGet + header + "aaa"), RequestVerdict::HeadTooLarge) << "no line end yet";
    std::string many = kGet;
    // Each added line is 1005 bytes, and the loop stops once the head as a whole has passed its
    // limit. The refusal must come both before and after the blank line.
    while (many.size() <= kHeadLimit)
        many += "X: " + std::string(1000, 'a') + "\r\n";
    EXPECT_EQ(judged(many), RequestVerdict::HeadTooLarge);
    EXPECT_EQ(judged(many + "\r\n"), RequestVerdict::HeadTooLarge);

    // No body byte has come: the declared length alone decides. 4096 is the most allowed, and then
    // the request merely waits for its body.
    EXPECT_EQ(judged(kGet + "Content-Length: 4097\r\n\r\n"), RequestVerdict::BodyTooLarge);
    EXPECT_EQ(judged(kGet + "content-length: 99999999999999999\r\n\r\n"),
              RequestVerdict::BodyTooLarge);
    EXPECT_EQ(judged(kGet + "Content-Length: 4096\r\n\r\n"), RequestVerdict::Incomplete);
    EXPECT_EQ(judged(kGet + "Transfer-Encoding: chunked\r\n\r\n"), RequestVerdict::LengthRequired);
    // A length must be plain digits that fit the number type. The last has 22 digits, more than 64
    // bits hold, and is Bad, not BodyTooLarge.
    for (const char* length : {"ten", "-1", "1 2", "", "1000000000000000000000"})
        EXPECT_EQ(judged(kGet + "Content-Length: " + length + "\r\n\r\n"), RequestVerdict::Bad)
            << length;
    // Two different lengths leave the end of the body in doubt, so the request is refused; a
    // repeat of the same length does no harm.
    EXPECT_EQ(judged(kGet + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n"), RequestVerdict::Bad);
    EXPECT_EQ(judged(kGet + "Content-Length: 1\r\nContent-Length: 1\r\n\r\na"),
              RequestVerdict::Whole);

    EXPECT_EQ(refusalStatus(RequestVerdict::LineTooLong), 414);
    EXPECT_EQ(refusalStatus(RequestVerdict::HeadTooLarge), 431);
    EXPECT_EQ(refusalStatus(RequestVerdict::BodyTooLarge), 413);
    EXPECT_EQ(refusalStatus(RequestVerdict::LengthRequired), 411);
    EXPECT_EQ(refusalStatus(RequestVerdict::Bad), 400);
}

} // namespace
