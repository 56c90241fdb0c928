// The TLS crypto service over a test double of the co-processor link, on the virtual clock: the
// requests byte for byte with their ids, answers matched by type and id, the time limits of the
// send and of the answer, answers whose length field does not fit the record, and callers served
// one at a time.
#include "tls_crypto_internal.h"

#include <intercom_fake.h>

#include <core/event_loop_test_support.h>
#include <core/log_test_support.h>
#include <core/record.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using orvo::test::advance;
using orvo::test::settle;

namespace {

// Drives the real service thread against a fake link, with time moving only when a test advances
// it. One service instance is started for the whole run and shared by the tests, so its request
// ids carry on from test to test. A test starts a blocking service call on its own thread, reads
// the request the fake recorded, builds an answer from that request's type and id, and delivers
// it. Settling after each step lets the service and caller threads run until they wait again, so
// the following checks see a stable state.
class TlsCryptoEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        intercom_fake::start_with_service("TlsCryptoSrv", 3072, tls_crypto_srv);
        intercom_fake::set_status(IntercomStatusOk);
        orvo_record_open(RECORD_TLS_CRYPTO);
        orvo_record_close(RECORD_TLS_CRYPTO);
        settle();
    }
};
// gtest takes ownership of the environment and deletes it, so nothing here frees it. The constant
// exists to make the registration run during static initialisation.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TlsCryptoEnvironment);

// A call in a firmware thread of its own, so the test can answer and move the clock while it waits.
class Call {
public:
    // The thread is started in the constructor body, after both members exist. After the settle
    // the request has normally reached the fake link, so a test can read it right after
    // constructing a Call.
    explicit Call(std::function<TlsCryptoStatus()> body)
        : thread_("Caller", [this, body = std::move(body)] { status_ = body(); }) {
        thread_.start();
        settle();
    }
    bool done() const {
        return thread_.done();
    }
    // Means something only once done() is true: until then it holds the initial Ok, which is why
    // the tests assert done() first.
    TlsCryptoStatus status() const {
        return status_.load();
    }

private:
    // Declared before thread_ on purpose: members are destroyed in reverse order, so the thread
    // object goes first and its body never writes to a destroyed status.
    std::atomic<TlsCryptoStatus> status_{TlsCryptoStatusOk};
    orvo_test::TestThread thread_;
};

TlsCryptoRequest last_request() {
    TlsCryptoRequest request{};
    const auto sent = intercom_fake::sent();
    // EXPECT instead of ASSERT, because gtest's fatal assertions need a void function. With
    // nothing sent, a zeroed request is returned and the test continues with a recorded failure.
    EXPECT_FALSE(sent.empty());
    if(sent.empty()) return request;
    EXPECT_EQ(sent.back().channel_id, IntercomChannelIdTlsCrypto);
    EXPECT_EQ(sent.back().bytes.size(), sizeof(request));
    // The copy is limited to the smaller size, so a request of the wrong length fails the check
    // above without reading or writing out of bounds.
    std::memcpy(&request, sent.back().bytes.data(), std::min(sent.back().bytes.size(), sizeof(request)));
    return request;
}

void answer(const TlsCryptoResponse& response) {
    // A failed ASSERT leaves this helper only, not the calling test.
    ASSERT_TRUE(intercom_fake::deliver(IntercomChannelIdTlsCrypto, &response, sizeof(response)));
    settle();
}

TlsCryptoResponse certificate_answer(const TlsCryptoRequest& request, uint32_t length, uint8_t fill) {
    TlsCryptoResponse response{};
    response.type = request.type;
    response.status = TlsCryptoStatusOk;
    response.id = request.id;
    // Fills the whole byte array whatever the length says, and the length is taken unchecked, so
    // tests can build answers whose length does not fit.
    std::memset(response.certificate.bytes, fill, sizeof(response.certificate.bytes));
    response.certificate.length = length;
    return response;
}

class TlsCryptoTest : public ::testing::Test {
protected:
    void SetUp() override {
        service_ = static_cast<TlsCrypto*>(orvo_record_open(RECORD_TLS_CRYPTO));
        // A test may have left the link in failing mode. The settle lets remaining work finish
        // before the list is cleared, so counts such as sent().size() == 1 cover the current test
        // alone.
        intercom_fake::set_tx_mode(intercom_fake::TxMode::Deliver);
        settle();
        intercom_fake::clear_sent();
    }
    void TearDown() override {
        intercom_fake::set_tx_mode(intercom_fake::TxMode::Deliver);
        orvo_record_close(RECORD_TLS_CRYPTO);
    }
    TlsCrypto* service_ = nullptr;
};

TEST_F(TlsCryptoTest, RequestsCarryTheirFieldsAndIdsCountOnFromZero) {
    auto certificate = std::make_unique<TlsCryptoCertificate>();
    Call first([&] { return tls_crypto_get_certificate(service_, TlsCryptoKeyIdDevice, certificate.get()); });
    const TlsCryptoRequest get = last_request();
    EXPECT_EQ(get.type, TlsCryptoRequestTypeGetCertificate);
    EXPECT_EQ(get.key_id, TlsCryptoKeyIdDevice);
    // Taken as it comes, since earlier tests have used up ids on the shared service; what is
    // checked is the step of one to the next request.
    const uint16_t first_id = get.id;
    answer(certificate_answer(get, 3, 0xAB));
    ASSERT_TRUE(first.done());
    EXPECT_EQ(first.status(), TlsCryptoStatusOk);
    EXPECT_EQ(certificate->length, 3u);
    EXPECT_EQ(certificate->bytes[2], 0xAB);

    std::vector<uint8_t> data(800);
    // Bytes that differ from their neighbours, wrapping at 256 (index 37 gives 259, stored as 3),
    // so a shifted or cut message would fail the comparison.
    for(size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7);
    TlsCryptoSignature signature{};
    Call second(
        [&] { return tls_crypto_sign(service_, TlsCryptoKeyIdIntermediate, data.data(), data.size(), &signature); });
    const TlsCryptoRequest sign = last_request();
    EXPECT_EQ(sign.type, TlsCryptoRequestTypeSignMessage);
    EXPECT_EQ(sign.key_id, TlsCryptoKeyIdIntermediate);
    EXPECT_EQ(sign.id, static_cast<uint16_t>(first_id + 1));
    EXPECT_EQ(sign.message_length, 800u);
    EXPECT_EQ(std::memcmp(sign.message, data.data(), 800), 0);
    TlsCryptoResponse response{};
    response.type = sign.type;
    response.id = sign.id;
    response.status = TlsCryptoStatusOk;
    response.signature.length = 70;
    std::memset(response.signature.bytes, 0x30, 70);
    answer(response);
    ASSERT_TRUE(second.done());
    EXPECT_EQ(second.status(), TlsCryptoStatusOk);
    EXPECT_EQ(signature.length, 70u);
    EXPECT_EQ(signature.bytes[69], 0x30);
}

TEST_F(TlsCryptoTest, AnErrorStatusIsPassedOnWithTheRecord) {
    auto certificate = std::make_unique<TlsCryptoCertificate>();
    Call call([&] { return tls_crypto_get_certificate(service_, TlsCryptoKeyIdIntermediate, certificate.get()); });
    // Length 0 is within the record, so the ErrorInternal seen by the caller comes from the
    // answer's status byte and not from the length limit, which gives the same status.
    TlsCryptoResponse response = certificate_answer(last_request(), 0, 0);
    response.status = TlsCryptoStatusErrorInternal;
    answer(response);
    ASSERT_TRUE(call.done());
    EXPECT_EQ(call.status(), TlsCryptoStatusErrorInternal);
    EXPECT_EQ(certificate->length, 0u);
}

// Answers that must not end the exchange well; in each the caller's record stays as it was.
TEST_F(TlsCryptoTest, BrokenOrForeignAnswersLeaveTheRecordAlone) {
    struct Case {
        const char* what;
        std::function<void(TlsCryptoResponse&)> change;
        TlsCryptoStatus expected;
    };
    const Case cases[] = {
        {"length field beyond the record", [](TlsCryptoResponse& r) { r.certificate.length = 801; },
         TlsCryptoStatusErrorInternal},
        {"the other type with the right id", [](TlsCryptoResponse& r) { r.type = TlsCryptoRequestTypeSignMessage; },
         TlsCryptoStatusErrorTimeout},
        {"another id", [](TlsCryptoResponse& r) { r.id = static_cast<uint16_t>(r.id + 5); }, TlsCryptoStatusErrorTimeout},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto certificate = std::make_unique<TlsCryptoCertificate>();
        // Every byte becomes 0x11, so the untouched 32-bit length reads 0x11111111 below; any
        // write by the service would show.
        std::memset(certificate.get(), 0x11, sizeof(*certificate));
        Call call([&] { return tls_crypto_get_certificate(service_, TlsCryptoKeyIdDevice, certificate.get()); });
        TlsCryptoResponse response = certificate_answer(last_request(), 10, 0xEE);
        c.change(response);
        answer(response);
        // An answer with a bad length ends the call at once, while a foreign type or id is ignored
        // and the call runs on to its time limit. The clock is moved only in the second case.
        if(!call.done()) advance(TLS_CRYPTO_RESPONSE_TIMEOUT_MS);
        ASSERT_TRUE(call.done());
        EXPECT_EQ(call.status(), c.expected);
        EXPECT_EQ(certificate->length, 0x11111111u);
        EXPECT_EQ(certificate->bytes[0], 0x11);
    }
}

TEST_F(TlsCryptoTest, ForeignAnswersDoNotExtendTheTimeLimit) {
    TlsCryptoSignature signature{};
    const uint8_t data[4] = {1, 2, 3, 4};
    Call call([&] { return tls_crypto_sign(service_, TlsCryptoKeyIdDevice, data, sizeof(data), &signature); });
    const TlsCryptoRequest request = last_request();
    // A stale answer every 400 ms: the exchange still ends 1000 ms after the send
    TlsCryptoResponse stale{};
    stale.type = request.type;
    // The id before the current one, as a late answer to an earlier request would carry it; the
    // cast keeps the wrap from 0 to 65535.
    stale.id = static_cast<uint16_t>(request.id - 1);
    for(int i = 0; i < 2; i++) {
        advance(400);
        answer(stale);
        EXPECT_FALSE(call.done());
    }
    // 400 + 400 + 199 = 999 ms after the send, one short of the limit; the next millisecond must
    // end the call. A limit restarted by each stale answer would still have 801 ms to go here.
    advance(199);
    EXPECT_FALSE(call.done());
    advance(1);
    ASSERT_TRUE(call.done());
    EXPECT_EQ(call.status(), TlsCryptoStatusErrorTimeout);
    EXPECT_EQ(signature.length, 0u);
}

TEST_F(TlsCryptoTest, ASendTheLinkDoesNotTakeIsATimeout) {
    orvo_test::LogCapture log;
    intercom_fake::set_tx_mode(intercom_fake::TxMode::Fail);
    auto certificate = std::make_unique<TlsCryptoCertificate>();
    Call call([&] { return tls_crypto_get_certificate(service_, TlsCryptoKeyIdDevice, certificate.get()); });
    // Done without moving the clock: in this mode the fake refuses the send at once, and the
    // service reports that as a time-out instead of waiting for an answer.
    ASSERT_TRUE(call.done());
    EXPECT_EQ(call.status(), TlsCryptoStatusErrorTimeout);
    EXPECT_NE(log.text().find("not sent"), std::string::npos) << log.text();
}

TEST_F(TlsCryptoTest, TwoCallersAreServedOneAfterTheOther) {
    auto a = std::make_unique<TlsCryptoCertificate>();
    auto b = std::make_unique<TlsCryptoCertificate>();
    Call first([&] { return tls_crypto_get_certificate(service_, TlsCryptoKeyIdDevice, a.get()); });
    const TlsCryptoRequest request = last_request();
    Call second([&] { return tls_crypto_get_certificate(service_, TlsCryptoKeyIdIntermediate, b.get()); });
    // One request in flight: the second waits in the slot
    EXPECT_EQ(intercom_fake::sent().size(), 1u);
    answer(certificate_answer(request, 1, 1));
    ASSERT_TRUE(first.done());
    EXPECT_EQ(first.status(), TlsCryptoStatusOk);
    // The settle inside answer() has let the service take the waiting call, so the newest request
    // is already the second caller's.
    const TlsCryptoRequest next = last_request();
    EXPECT_EQ(next.id, static_cast<uint16_t>(request.id + 1));
    EXPECT_EQ(next.key_id, TlsCryptoKeyIdIntermediate);
    EXPECT_FALSE(second.done());
    answer(certificate_answer(next, 2, 2));
    ASSERT_TRUE(second.done());
    EXPECT_EQ(second.status(), TlsCryptoStatusOk);
    EXPECT_EQ(a->length, 1u);
    EXPECT_EQ(b->length, 2u);
}

} // namespace
