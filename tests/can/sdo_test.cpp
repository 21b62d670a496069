// The SDO wrappers: canErr mapping, refusals with their abort codes printed
// as eight upper-case hex digits, library failures, the activity event.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "can_fixture.h"
#include "platform/events.h"
#include "quem/errors.h"

namespace qt = quem::test;

namespace {

// A library result of 1 maps to 0. The six known negative results each map to their own code, and
// 0, 2 and -7 show that any value outside that set maps to ERR_UNKNOWN.
TEST(CanErr, MapsEveryKnownValueAndTheRestToUnknown) {
  struct Case {
    int32_t can_err;
    int code;
  } cases[] = {{1, 0},
               {-1, ERR_CAN_ERROR},
               {-2, ERR_CAN_NOT_CONNECTED},
               {-3, ERR_CAN_TIMEOUT},
               {-4, ERR_CAN_TCP_TRANSMISSION_ERROR},
               {-5, ERR_CAN_BUFFER_TOO_SMALL},
               {-6, ERR_CAN_NO_PDO},
               {0, ERR_UNKNOWN},
               {2, ERR_UNKNOWN},
               {-7, ERR_UNKNOWN}};
  // Streaming the input makes a failed expectation name the library result that was mapped
  // wrongly.
  for (const auto &c : cases) EXPECT_EQ(can_err_to_error(c.can_err), c.code) << c.can_err;
}

using SdoTest = qt::CanTest;

TEST_F(SdoTest, TransfersBytesBothWays) {
  sim.add_node(61);
  // The object holds 0x1234, and the read returns it low byte first: 0x34, then 0x12.
  sim.define(61, 0x2001, 0, 2, 3, 0x1234);
  uint8_t in[2] = {};
  // The sixth argument is 0 here; the last test shows that 1 in that place signals the activity
  // event.
  EXPECT_EQ(can_sdo_read2(61, 0x2001, 0, in, 2, 0, ERR_CAN_SDO_LED_ERROR, "t"), 0);
  EXPECT_EQ(in[0], 0x34);
  EXPECT_EQ(in[1], 0x12);
  const uint8_t out[2] = {0xCD, 0xAB};
  // The bytes are stored in the order given, with no swapping on the way out.
  EXPECT_EQ(can_sdo_write2(61, 0x2001, 0, out, 2, 0, ERR_CAN_SDO_LED_ERROR, "t"), 0);
  EXPECT_EQ(sim.get(61, 0x2001, 0), (std::vector<uint8_t>{0xCD, 0xAB}));
}

TEST_F(SdoTest, RefusalGivesTheNodeCodeAndPrintsTheAbortCode) {
  sim.add_node(63);
  sim.define(63, 0x2000, 0, 1, 2);  // write-only
  sim.define(63, 0x2001, 0, 2, 1);  // read-only, two bytes
  sim.define(63, 0x2002, 0, 1, 3);
  // The abort is forced on an object that would otherwise accept the write.
  sim.abort_on(63, 0x2002, 0, 0x0800002Fu);
  struct Case {
    bool write;
    uint16_t index;
    uint32_t count;
    const char *abort;
  } cases[] = {
      {false, 0x2000, 1, "06010001"},  // read of a write-only object
      {false, 0x2001, 1, "06070010"},  // wrong length
      {false, 0x2100, 1, "06020000"},  // no such object
      {true, 0x2001, 2, "06010002"},   // write of a read-only object
      {true, 0x2000, 2, "06070010"},
      {true, 0x2002, 1, "0800002F"},   // upper-case hex
  };
  // Every case passes ERR_CAN_SDO_BRMOTOR_ERROR, so the expected return shows that a node refusal
  // gives back the caller's code and not a mapped one.
  for (const auto &c : cases) {
    qt::CapturePrint capture;
    uint8_t buffer[2] = {};
    int err = c.write ? can_sdo_write2(63, c.index, 0, buffer, c.count, 0, ERR_CAN_SDO_BRMOTOR_ERROR,
                                       "my_service")
                      : can_sdo_read2(63, c.index, 0, buffer, c.count, 0, ERR_CAN_SDO_BRMOTOR_ERROR,
                                      "my_service");
    EXPECT_EQ(err, ERR_CAN_SDO_BRMOTOR_ERROR);
    // The message names the wrapper, the caller's service, the caller's code, result=0 and the
    // abort code as eight upper-case hex digits.
    std::string expected = std::string(c.write ? "can_sdo_write2" : "can_sdo_read2") +
                           " called by my_service: err=ERR_CAN_SDO_BRMOTOR_ERROR, result=0, "
                           "abortcode=" + c.abort + "\n";
    std::string text = capture.text();
    // Only the end of the text is compared, and the text must differ from the bare message, which
    // proves that something precedes it.
    if (c.write) {  // timed: a time stamp comes first
      ASSERT_GE(text.size(), expected.size());
      EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
      EXPECT_NE(text, expected);
    } else {
      EXPECT_EQ(text, expected);
    }
  }
}

TEST_F(SdoTest, LibraryFailureGivesTheMappedCode) {
  sim.add_node(61);
  sim.define(61, 0x2001, 0, 2, 3);
  uint8_t buffer[2] = {};
  {
    qt::CapturePrint capture;
    // The injected -3 affects one CAN_SDORead only; it maps to ERR_CAN_TIMEOUT, and this message
    // carries no result or abort code.
    sim.fail_next("CAN_SDORead", -3, 1);
    EXPECT_EQ(can_sdo_read2(61, 0x2001, 0, buffer, 2, 0, ERR_CAN_SDO_LED_ERROR, "svc"),
              ERR_CAN_TIMEOUT);
    EXPECT_EQ(capture.text(), "can_sdo_read2 called by svc: err=ERR_CAN_TIMEOUT\n");
  }
  {
    qt::CapturePrint capture;
    sim.fail_next("CAN_SDOWrite", -4, 1);
    EXPECT_EQ(can_sdo_write2(61, 0x2001, 0, buffer, 2, 0, ERR_CAN_SDO_LED_ERROR, "svc"),
              ERR_CAN_TCP_TRANSMISSION_ERROR);
    // find is used because a write message may have a prefix before it.
    EXPECT_NE(capture.text().find("can_sdo_write2 called by svc: err=ERR_CAN_TCP_TRANSMISSION_ERROR\n"),
              std::string::npos);
  }
  // A node that does not answer times out in the library.
  EXPECT_EQ(can_sdo_read2(99, 0x2001, 0, buffer, 2, 0, ERR_CAN_SDO_LED_ERROR, "svc"),
            ERR_CAN_TIMEOUT);
}

TEST_F(SdoTest, ActivityFlagSignalsTheSleepModeEvent) {
  sim.add_node(61);
  sim.define(61, 0x2001, 0, 2, 3);
  quem::platform::Event activity;
  // The global points at a local event and is reset to nullptr at the end, so nothing signals it
  // after the test returns.
  quem::can::g_activity_event.store(&activity);
  uint8_t buffer[2] = {};
  EXPECT_EQ(can_sdo_write2(61, 0x2001, 0, buffer, 2, 0, ERR_CAN_SDO_LED_ERROR, "t"), 0);
  // With flag 0 the event stays unset; with flag 1 the read below sets it.
  EXPECT_FALSE(activity.is_set());
  EXPECT_EQ(can_sdo_read2(61, 0x2001, 0, buffer, 2, 1, ERR_CAN_SDO_LED_ERROR, "t"), 0);
  EXPECT_TRUE(activity.is_set());
  quem::can::g_activity_event.store(nullptr);
}

}  // namespace
