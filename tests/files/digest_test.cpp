// The encoders' own limits: output sizes, the terminator, and misuse of the SHA-1 context.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zarnith/files/digest.h"
#include "zarnith/foundation/error_raise.h"

// The output size is a hard limit, and with a terminator one byte of it is kept for the zero. A
// size of 6 then holds five characters of "ABCDEF".
TEST(Base64, DecodeNeverWritesBeyondTheOutput) {
    struct Case {
        const char* text;
        int outputSize;
        bool terminate;
        const char* expected;  // bytes then, when terminated, the zero
        int written;
    } cases[] = {
        {"QUJDREVG", 6, false, "ABCDEF", 6},
        {"QUJDREVG", 4, false, "ABCD", 4},
        {"QUJDREVG", 7, true, "ABCDEF", 6},
        {"QUJDREVG", 6, true, "ABCDE", 5},  // the zero always fits
        {"QUJDRA", 6, true, "ABCD", 4},
        {"QUJDRA", 5, true, "ABCD", 4},
        {"QUJDRA", 4, true, "ABC", 3},
    };
    for (const Case& c : cases) {
        char out[16];
        // The filler shows any write past the limit, as the byte at outputSize must still be '#'.
        std::memset(out, '#', sizeof(out));
        std::int64_t n = Base64_Decode(c.text, out, c.outputSize, c.terminate);
        EXPECT_EQ(n, c.written) << c.text << " " << c.outputSize;
        EXPECT_EQ(std::string(out, n), c.expected) << c.text << " " << c.outputSize;
        if (c.terminate) {
            EXPECT_EQ(out[n], '\0');
        }
        EXPECT_EQ(out[c.outputSize], '#') << c.text << " " << c.outputSize;
    }
    // Padding is optional and does not change the size: two characters carry 12 bits, enough for
    // one byte, with or without "==".
    struct Size {
        const char* text;
        std::int64_t size;
    } sizes[] = {{"", -3}, {"QQ", 1}, {"QQ==", 1}, {"QUI", 2}, {"QUI=", 2}, {"QUJD", 3}, {"QUJDREVG", 6}, {"QUJDRA", 4}};
    for (const Size& s : sizes) EXPECT_EQ(Base64_DecodedSize(s.text), s.size) << s.text;
}

// Four input bytes make two groups of four characters, so 8 are needed. The size is checked before
// anything is written, which leaves the '#' in place.
TEST(Base64, EncodeRefusesATooSmallOutput) {
    char out[8];
    std::memset(out, '#', sizeof(out));
    try {
        Base64_Encode("abcd", 4, out, 7);
        ADD_FAILURE() << "no error";
    } catch (const SRuntimeError& e) {
        EXPECT_STREQ(e.what(),
                     "base64_encode:: error too small a buffer passed in to base64_encode, encoded size 8, buffer size 7\n");
    }
    EXPECT_EQ(out[0], '#');
    Base64_Encode("abcd", 4, out, 8);  // exactly the text: no room for the zero, none written
    EXPECT_EQ(std::string(out, 8), "YWJjZA==");
}

// The first result closes the message, so a second call must not process it again. Input of no
// bytes is harmless, but one real byte spoils the context and the result turns to 0.
TEST(Sha1, InputAfterTheResultCorruptsTheContext) {
    SSHA1Context context;
    SHA1_Reset(&context);
    SHA1_Input(&context, "abc", 3);
    ASSERT_EQ(SHA1_Result(&context), 1);
    ASSERT_EQ(SHA1_Result(&context), 1);  // finishes once
    char text[41];
    SHA1_ToText(&context, text);
    EXPECT_STREQ(text, "a9993e364706816aba3e25717850c26c9cd0d89d");
    SHA1_Input(&context, "", 0);  // nothing
    EXPECT_EQ(SHA1_Result(&context), 1);
    SHA1_Input(&context, "d", 1);
    EXPECT_EQ(SHA1_Result(&context), 0);
}
