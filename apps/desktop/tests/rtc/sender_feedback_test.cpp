/*
 * Checks the path from raw RTCP bytes to the sender's feedback cell. parse_rtcp turns a compound
 * packet into a batch of packets and report blocks, or refuses it whole;
 * SenderRtcpReader::handle_compound then acts on receiver reports and keyframe requests by
 * updating the SenderFeedback it was given. The loss step depends on the reports that came before,
 * so each table row and test starts with a new cell and reader, and the order of reports within a
 * row matters. A keyframe request is a flag that taking it clears.
 */
#include "rtc/sender_feedback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc/rtc_packets.h"

namespace qb::rtc {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Block;

// Blocks of all reports lie in one shared array, and a packet finds its own through first_block
// and block_count. Two reports with different block counts show that the second one's index starts
// after the first one's blocks.
TEST(RtcpParse, ReadsReportBlocksAndFeedback) {
  Bytes data;
  testing::sender_report(data, {{0x1111, 9, 77}});
  testing::receiver_report(data, {{0x1234, 20, 4500}, {0x9999, 1, 12}}, 0x4242);
  testing::picture_loss(data, 0x1234);
  testing::full_intra(data, 0x7777);
  testing::nack(data);
  RtcpBatch batch;
  ASSERT_TRUE(parse_rtcp(data, batch));
  ASSERT_EQ(batch.packets.size(), 5u);
  EXPECT_EQ(batch.packets[0].kind, RtcpKind::sender_report);
  EXPECT_EQ(batch.packets[1].kind, RtcpKind::receiver_report);
  EXPECT_EQ(batch.packets[1].sender_ssrc, 0x4242u);
  ASSERT_EQ(batch.packets[1].block_count, 2u);
  const ReportBlock& b = batch.blocks[batch.packets[1].first_block];
  EXPECT_EQ(b.ssrc, 0x1234u);
  EXPECT_EQ(b.fraction_lost, 20);
  EXPECT_EQ(b.total_lost, 7);
  EXPECT_EQ(b.highest_sequence, 0x10000u + 500);
  EXPECT_EQ(b.jitter, 4500u);
  EXPECT_EQ(b.last_sender_report, 0xAABBCCDDu);
  EXPECT_EQ(b.delay_since_last_sender_report, 0x10000u);
  EXPECT_EQ(batch.blocks[batch.packets[1].first_block + 1].ssrc, 0x9999u);
  EXPECT_EQ(batch.blocks[batch.packets[0].first_block].fraction_lost, 9);
  EXPECT_EQ(batch.packets[2].kind, RtcpKind::picture_loss);
  EXPECT_EQ(batch.packets[2].media_ssrc, 0x1234u);
  EXPECT_EQ(batch.packets[3].kind, RtcpKind::full_intra);
  // For a full intra request the media SSRC comes from the request entry; the builder writes 0 in
  // the common header's media field.
  EXPECT_EQ(batch.packets[3].media_ssrc, 0x7777u);
  // An unhandled type is kept as `other` with its type number and does not make the batch fail.
  EXPECT_EQ(batch.packets[4].kind, RtcpKind::other);
  EXPECT_EQ(batch.packets[4].packet_type, 205);
}

TEST(RtcpParse, NegativeCumulativeLossAndPaddingOnTheLastPacket) {
  Bytes data;
  testing::receiver_report(data, {{0x1, 0, 0}});
  // The report's block starts at byte 8, and its cumulative loss is a signed 24-bit number at
  // bytes 5 to 7 of the block: 0xFFFFFE must be sign-extended to -2.
  data[8 + 5] = 0xFF, data[8 + 6] = 0xFF, data[8 + 7] = 0xFE;  // -2
  testing::picture_loss(data);
  // The report takes 8 words, so the PLI header starts at byte 32. The padding's last byte holds
  // its size, 4, and the length field must grow by one word or the added bytes would be read as
  // another packet.
  data[32] |= 0x20;  // padding on the PLI
  data.insert(data.end(), {0, 0, 0, 4});
  data[32 + 3] += 1;  // one more word
  RtcpBatch batch;
  ASSERT_TRUE(parse_rtcp(data, batch));
  EXPECT_EQ(batch.blocks[0].total_lost, -2);
  ASSERT_EQ(batch.packets.size(), 2u);
  EXPECT_EQ(batch.packets[1].kind, RtcpKind::picture_loss);
}

// Each entry breaks one bound. In "blocks past length" the count promises a 24-byte block but the
// length covers 8 bytes in all; in "padding too long" the count 13 exceeds the 12-byte packet.
// Padding is accepted on the last packet of a compound only.
TEST(RtcpParse, RefusesMalformedCompoundPacketsWhole) {
  auto with = [](auto build) {
    Bytes data;
    testing::picture_loss(data);  // a good packet first: a later fault still refuses it all
    build(data);
    return data;
  };
  const std::vector<std::pair<const char*, Bytes>> refused = {
      {"empty", {}},
      {"short header", with([](Bytes& d) { d.insert(d.end(), {0x80, 201}); })},
      {"version 1", with([](Bytes& d) { d.insert(d.end(), {0x40, 201, 0, 1, 0, 0, 0, 1}); })},
      {"length past end", with([](Bytes& d) { d.insert(d.end(), {0x80, 201, 0, 5, 0, 0, 0, 1}); })},
      {"blocks past length", with([](Bytes& d) { d.insert(d.end(), {0x81, 201, 0, 1, 0, 0, 0, 1}); })},
      {"sender info cut", with([](Bytes& d) { d.insert(d.end(), {0x80, 200, 0, 1, 0, 0, 0, 1}); })},
      {"PLI without media", with([](Bytes& d) { d.insert(d.end(), {0x81, 206, 0, 1, 0, 0, 0, 1}); })},
      {"FIR without entry", with([](Bytes& d) { d.insert(d.end(), {0x84, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0}); })},
      {"padding not last", [] {
         Bytes d;
         testing::picture_loss(d);
         d[0] |= 0x20;
         d[11] = 4;
         testing::picture_loss(d);
         return d;
       }()},
      {"padding too long", [] {
         Bytes d;
         testing::picture_loss(d);
         d[0] |= 0x20;
         d[11] = 13;
         return d;
       }()},
  };
  for (const auto& [name, data] : refused) {
    RtcpBatch batch;
    // A leftover entry from earlier use shows that a refusal also empties the batch, so a caller
    // that reuses it can't act on old packets.
    batch.packets.resize(1);
    EXPECT_FALSE(parse_rtcp(data, batch)) << name;
    EXPECT_TRUE(batch.packets.empty()) << name;
  }
}

// One report in a sequence: its blocks and the step after it.
struct Report {
  std::vector<Block> blocks;
  std::uint64_t step_after;
};

// A named run of reports fed in order to one reader.
struct StepCase {
  const char* name;
  std::vector<Report> reports;
};

class LossStepTable : public ::testing::TestWithParam<StepCase> {};

TEST_P(LossStepTable, FollowsTheReports) {
  SenderFeedback feedback;
  SenderRtcpReader reader(feedback);
  std::size_t i = 0;
  for (const Report& r : GetParam().reports) {
    Bytes data;
    // Written out by hand because receiver_report takes an initializer_list, which can't be built
    // from a vector at run time.
    testing::put_header(data, static_cast<std::uint8_t>(r.blocks.size()), 201, 2 + 6 * r.blocks.size());
    testing::put32(data, 0x5555);
    for (const Block& b : r.blocks) testing::put_block(data, b);
    ASSERT_TRUE(reader.handle_compound(data));
    EXPECT_EQ(feedback.loss_step.load(), r.step_after) << "report " << i;
    ++i;
  }
  // Loss alone, however severe, must not ask for a keyframe.
  EXPECT_EQ(feedback.keyframe_requested.load(), 0);
}

const Block kGood{0x1234, 0, 0};
// A fraction from 5 to 12 is bad but mild: it raises the step by one, up to 2.
const Block kMild{0x1234, 6, 1000};
// 13 is the first severe fraction; severe reports can raise the step up to 5.
const Block kSevere{0x1234, 13, 0};

// The third good report in a row lowers the step by one and the count starts again, so 2 falls to
// 1 and then 0 after six. A report between good and bad, such as fraction 4 or jitter 5400, keeps
// the step but restarts that count. Only the worst block is judged, by fraction first and jitter
// on a tie: {6, 0} beats {2, 20000}, so the report is mild and the step stops at 2. Mild loss
// never pulls a higher step down to its cap.
INSTANTIATE_TEST_SUITE_P(
    Reports, LossStepTable,
    ::testing::Values(
        StepCase{"GoodReportsLowerEveryThird",
                 {{{kMild}, 1}, {{kMild}, 2}, {{kGood}, 2}, {{kGood}, 2}, {{kGood}, 1},
                  {{kGood}, 1}, {{kGood}, 1}, {{kGood}, 0}, {{kGood}, 0}, {{kGood}, 0}, {{kGood}, 0}}},
        StepCase{"MildLossCapsAtTwoSevereAtFive",
                 {{{kMild}, 1}, {{kMild}, 2}, {{kMild}, 2}, {{kSevere}, 3}, {{kSevere}, 4},
                  {{kSevere}, 5}, {{kSevere}, 5}, {{kMild}, 5}}},
        StepCase{"JitterAloneIsBadAndSevere",
                 {{{{1, 0, 9000}}, 1}, {{{1, 0, 8999}}, 1}, {{{1, 0, 18000}}, 2}, {{{1, 0, 18000}}, 3}}},
        StepCase{"FractionFiveIsBad", {{{{1, 5, 0}}, 1}, {{{1, 12, 0}}, 2}, {{{1, 12, 0}}, 2}}},
        StepCase{"MiddleReportRestartsTheGoodCount",
                 {{{kMild}, 1}, {{kGood}, 1}, {{kGood}, 1}, {{{1, 4, 100}}, 1}, {{kGood}, 1},
                  {{kGood}, 1}, {{kGood}, 0}}},
        StepCase{"JitterInTheMiddleBandRestartsToo",
                 {{{kMild}, 1}, {{kGood}, 1}, {{kGood}, 1}, {{{1, 0, 5400}}, 1}, {{kGood}, 1},
                  {{kGood}, 1}, {{kGood}, 0}}},
        StepCase{"JustBelowTheGoodLimitsIsGood", {{{kMild}, 1}, {{{1, 2, 5399}}, 1}, {{{1, 2, 5399}}, 1}, {{{1, 2, 5399}}, 0}}},
        StepCase{"BadReportRestartsTheGoodCount",
                 {{{kMild}, 1}, {{kMild}, 2}, {{kGood}, 2}, {{kGood}, 2}, {{kMild}, 2}, {{kGood}, 2},
                  {{kGood}, 2}, {{kGood}, 1}}},
        StepCase{"WorstBlockByJitterWhenFractionsTie", {{{{1, 4, 50}, {2, 4, 9500}}, 1}, {{{1, 4, 50}}, 1}}},
        StepCase{"FractionDecidesBeforeJitter",
                 {{{{1, 6, 0}, {2, 2, 20000}}, 1}, {{{1, 6, 0}, {2, 2, 20000}}, 2}, {{{1, 6, 0}, {2, 2, 20000}}, 2}}},
        StepCase{"ReportWithoutBlocksChangesNothing", {{{kMild}, 1}, {{}, 1}, {{kMild}, 2}}}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// One report can't take a new reader to step 4, so finding 4 afterwards means that nothing was
// stored.
TEST(SenderRtcpReader, AnEmptyReportLeavesTheCellUntouched) {
  SenderFeedback feedback;
  feedback.loss_step.store(4);  // a value only this test wrote
  SenderRtcpReader reader(feedback);
  Bytes data;
  testing::receiver_report(data, {});
  ASSERT_TRUE(reader.handle_compound(data));
  EXPECT_EQ(feedback.loss_step.load(), 4u);
}

TEST(SenderRtcpReader, PictureLossAndReportInOneCompoundPacketBothTakeEffect) {
  SenderFeedback feedback;
  SenderRtcpReader reader(feedback);
  Bytes data;
  testing::receiver_report(data, {kSevere});
  testing::picture_loss(data);
  ASSERT_TRUE(reader.handle_compound(data));
  EXPECT_EQ(feedback.loss_step.load(), 1u);
  EXPECT_TRUE(feedback.take_keyframe_request());
  EXPECT_FALSE(feedback.take_keyframe_request());
}

// Requests merge into one flag and are not counted. Sending `first` again after the take raises it
// once more, although its sequence number was already seen.
TEST(SenderRtcpReader, TwoFullIntraRequestsBeforeATakeAreSeenOnce) {
  SenderFeedback feedback;
  SenderRtcpReader reader(feedback);
  Bytes first, second;
  testing::full_intra(first, 0x1234, 1);
  testing::full_intra(second, 0x1234, 2);
  ASSERT_TRUE(reader.handle_compound(first));
  ASSERT_TRUE(reader.handle_compound(second));
  EXPECT_TRUE(feedback.take_keyframe_request());
  EXPECT_FALSE(feedback.take_keyframe_request());
  ASSERT_TRUE(reader.handle_compound(first));
  EXPECT_TRUE(feedback.take_keyframe_request());
}

TEST(SenderRtcpReader, OtherPacketsAreIgnored) {
  SenderFeedback feedback;
  SenderRtcpReader reader(feedback);
  Bytes data;
  testing::sender_report(data, {kSevere});  // blocks of a sender report do not count
  testing::nack(data);
  ASSERT_TRUE(reader.handle_compound(data));
  EXPECT_EQ(feedback.loss_step.load(), 0u);
  EXPECT_FALSE(feedback.take_keyframe_request());
}

// The whole compound is parsed before any of it takes effect. The PLI and the severe report are
// both well formed and come first, yet the single trailing byte cancels them.
TEST(SenderRtcpReader, AMalformedPacketActsOnNothing) {
  SenderFeedback feedback;
  SenderRtcpReader reader(feedback);
  Bytes data;
  testing::picture_loss(data);
  testing::receiver_report(data, {kSevere});
  data.push_back(0x80);  // a cut-off header at the end
  EXPECT_FALSE(reader.handle_compound(data));
  EXPECT_EQ(feedback.loss_step.load(), 0u);
  EXPECT_FALSE(feedback.take_keyframe_request());
}

}  // namespace
}  // namespace qb::rtc
