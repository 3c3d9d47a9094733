// EditorialSegmentedPicker.h: a choice among a few values as a row of segments sharing its width.
// The selection lives with its owner, reached through a Binding; a segment is shown selected when
// its option's value equals the binding's value (so a value no option carries selects none, and
// equal values select all of theirs). Pressing a segment sets the binding to its value, also when
// it is already selected; a disabled picker is drawn at 0.6 opacity and ignores presses. Main
// thread.
//
// Look: each segment its label in the caption font, semibold terracotta when selected and regular
// soft ink otherwise, padded 14 by 6, on terracotta at 0.1 outlined in terracotta at 0.25 when
// selected; the row padded 4 with 4 between segments, on cream in a rounded rectangle of radius 8
// outlined in the card border colour. The segments are buttons named "segment<index>".
#pragma once

#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

class QHBoxLayout;
class QPushButton;

namespace orvalen::console {

// A value owned elsewhere: how to read it and how to change it.
template <typename Value>
struct Binding {
    std::function<Value()> get;
    std::function<void(const Value&)> set;
};

// The drawing and the buttons, whatever the value type.
class SegmentedPickerRow : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedPickerRow(bool disabled, QWidget* parent);

    bool isPickerDisabled() const { return disabled_; }
    // For an owner whose picker is disabled only at times (while something else is under way).
    void setPickerDisabled(bool disabled);
    std::size_t segmentCount() const { return buttons_.size(); }

protected:
    // One segment per label, in order; selected[i] marks segment i.
    void showSegments(const std::vector<QString>& labels, const std::vector<bool>& selected);
    virtual void segmentPressed(std::size_t index) = 0;
    void paintEvent(QPaintEvent* event) override;

private:
    bool disabled_;
    QHBoxLayout* row_;                   // owned by the widget
    std::vector<QPushButton*> buttons_;  // children of the widget
};

template <typename Value>
class EditorialSegmentedPicker final : public SegmentedPickerRow {
public:
    struct Option {
        QString label;
        Value value;
    };

    EditorialSegmentedPicker(Binding<Value> selection, std::vector<Option> options, bool disabled = false,
                             QWidget* parent = nullptr)
        : SegmentedPickerRow(disabled, parent),
          selection_(std::move(selection)),
          options_(std::move(options)) {
        refresh();
    }

    // Reads the binding again; the owner calls it when it changed the value itself.
    void refresh() {
        std::vector<QString> labels;
        std::vector<bool> selected;
        const Value current = selection_.get();
        for (const Option& option : options_) {
            labels.push_back(option.label);
            selected.push_back(option.value == current);
        }
        showSegments(labels, selected);
    }

private:
    void segmentPressed(std::size_t index) override {
        if (isPickerDisabled() || index >= options_.size()) {
            return;
        }
        selection_.set(options_[index].value);
        refresh();
    }

    Binding<Value> selection_;
    std::vector<Option> options_;
};

}  // namespace orvalen::console
