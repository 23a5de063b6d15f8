#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <vector>

#include "gestures/ContactRecords.h"
#include "gestures/TouchFrame.h"

using namespace pellory;

namespace {

// Records built by hand at the offsets of the format, every other byte garbage.
class RecordBytes {
public:
    RecordBytes& add(std::int32_t id, std::int32_t state, float x, float y, float size) {
        const std::size_t base = bytes_.size();
        bytes_.resize(base + 96, 0xA5);
        put(base + 16, &id);
        put(base + 20, &state);
        put(base + 32, &x);
        put(base + 36, &y);
        put(base + 48, &size);
        return *this;
    }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    template <class T>
    void put(std::size_t at, const T* value) {
        std::uint32_t bits;
        std::memcpy(&bits, value, 4);
        for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    std::vector<std::uint8_t> bytes_;
};

Touch touch(std::int32_t id, double x, double y, bool touching = true) { return Touch{id, x, y, 1.0, touching}; }

}  // namespace

TEST(ContactRecordDecoding, ReadsTheFiveFieldsOfEachRecordInOrder) {
    RecordBytes records;
    records.add(17, 4, 0.25f, 0.75f, 1.5f).add(-3, 1, 0.1f, 0.2f, 0.0f);
    const auto touches = ContactRecords::decode(records.bytes(), 2);
    ASSERT_EQ(touches.size(), 2u);
    EXPECT_EQ(touches[0], (Touch{17, 0.25, 0.75, 1.5, true}));
    EXPECT_EQ(touches[1].id, -3);
    EXPECT_EQ(touches[1].x, static_cast<double>(0.1f)) << "the float is widened unchanged";
    EXPECT_EQ(touches[1].y, static_cast<double>(0.2f));
    EXPECT_TRUE(touches[1].isTouching);

    // The service's form: a pointer and a count.
    EXPECT_EQ(ContactRecords::decode(records.bytes().data(), 2), touches);
}

TEST(ContactRecordDecoding, OnlyStatesOneThreeAndFourAreTouching) {
    const std::vector<std::pair<std::int32_t, bool>> states{{0, false},
                                                            {1, true},
                                                            {2, false},
                                                            {3, true},
                                                            {4, true},
                                                            {5, false},
                                                            {6, false},
                                                            {7, false},
                                                            {-1, false},
                                                            {std::numeric_limits<std::int32_t>::min(), false},
                                                            {std::numeric_limits<std::int32_t>::max(), false}};
    for (const auto& [state, touching] : states) {
        RecordBytes records;
        records.add(1, state, 0.5f, 0.5f, 1.0f);
        const auto touches = ContactRecords::decode(records.bytes(), 1);
        ASSERT_EQ(touches.size(), 1u) << "a record in any state stays in the frame";
        EXPECT_EQ(touches[0].isTouching, touching) << "state " << state;
    }
}

TEST(ContactRecordDecoding, ReadsNoMoreThanTheWholeRecordsThatAreThere) {
    RecordBytes records;
    records.add(1, 4, 0.1f, 0.1f, 1).add(2, 4, 0.2f, 0.2f, 1).add(3, 4, 0.3f, 0.3f, 1);
    auto& bytes = records.bytes();

    EXPECT_TRUE(ContactRecords::decode(bytes, 0).empty());
    EXPECT_TRUE(ContactRecords::decode(bytes, -5).empty());
    EXPECT_EQ(ContactRecords::decode(bytes, 2).size(), 2u) << "the count limits the records read";
    EXPECT_EQ(ContactRecords::decode(bytes, 1000).size(), 3u) << "a count beyond the bytes reads what is there";

    bytes.resize(96 * 2 + 95);  // the last record cut short
    const auto touches = ContactRecords::decode(bytes, 3);
    ASSERT_EQ(touches.size(), 2u);
    EXPECT_EQ(touches[1].id, 2);
    EXPECT_TRUE(ContactRecords::decode(std::span<const std::uint8_t>(bytes.data(), 95), 1).empty());

    EXPECT_TRUE(ContactRecords::decode(nullptr, 4).empty()) << "a null pointer with a positive count";
    EXPECT_TRUE(ContactRecords::decode(bytes.data(), 0).empty());
}

TEST(ContactRecordDecoding, GarbageFloatsPassThroughAsTheyAre) {
    RecordBytes records;
    records.add(9, 3, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -0.0f);
    const auto touches = ContactRecords::decode(records.bytes(), 1);
    ASSERT_EQ(touches.size(), 1u);
    EXPECT_TRUE(std::isnan(touches[0].x));
    EXPECT_TRUE(std::isinf(touches[0].y));
    EXPECT_TRUE(std::signbit(touches[0].pressure));

    std::vector<std::uint8_t> noise(96 * 4);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const auto decoded = ContactRecords::decode(noise, 4);
    EXPECT_EQ(decoded.size(), 4u);
    const TouchFrame frame{decoded, 0};
    (void)frame.centroid();
    (void)frame.spread();
}

TEST(TouchFrameValues, CentroidAndSpreadCoverTheTouchingContactsOnly) {
    const TouchFrame pair{{touch(1, 0.4, 0.5), touch(2, 0.6, 0.5), touch(3, 0.9, 0.9, false)}, 2.0};
    EXPECT_EQ(pair.active().size(), 2u);
    EXPECT_EQ(pair.activeCount(), 2u);
    ASSERT_TRUE(pair.centroid());
    EXPECT_NEAR(pair.centroid()->x, 0.5, 1e-12);
    EXPECT_NEAR(pair.centroid()->y, 0.5, 1e-12);
    ASSERT_TRUE(pair.spread());
    EXPECT_NEAR(*pair.spread(), 0.1, 1e-12);

    const TouchFrame one{{touch(1, 0.3, 0.7), touch(2, 0.1, 0.1, false)}, 0};
    EXPECT_EQ(one.centroid(), (PadPoint{0.3, 0.7}));
    EXPECT_FALSE(one.spread());

    const TouchFrame hovering{{touch(1, 0.3, 0.7, false), touch(2, 0.4, 0.4, false)}, 0};
    EXPECT_EQ(hovering.touches.size(), 2u);
    EXPECT_TRUE(hovering.active().empty());
    EXPECT_FALSE(hovering.centroid());
    EXPECT_FALSE(hovering.spread());

    EXPECT_FALSE(TouchFrame{}.centroid());
}

TEST(TouchFrameValues, EqualityAndHashCoverEveryField) {
    const TouchFrame frame{{touch(1, 0.4, 0.5)}, 1.0};
    TouchFrame later = frame;
    later.timestamp = 1.5;
    TouchFrame lifted = frame;
    lifted.touches[0].isTouching = false;
    TouchFrame pressed = frame;
    pressed.touches[0].pressure = 2.0;

    EXPECT_EQ(frame, TouchFrame(frame));
    EXPECT_NE(frame, later);
    EXPECT_NE(frame, lifted);
    EXPECT_NE(frame, pressed);
    const std::unordered_set<TouchFrame> frames{frame, later, lifted, pressed, frame};
    EXPECT_EQ(frames.size(), 4u);
    EXPECT_EQ(std::hash<Touch>{}(frame.touches[0]), std::hash<Touch>{}(Touch(frame.touches[0])));
}
