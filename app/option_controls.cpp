/*
 * Builds input controls from the conversion option table and moves values between those controls
 * and a TConversionOptions. A control and its option are tied by object name: the functions that
 * make a control name it after the option, and ShowConversionOptions and ReadConversionOptions
 * find it again by that name and its type. A choice travels as its index, so the combo box index,
 * the radio button id and the table's integer value have to agree. An option whose control a
 * window lacks is passed over.
 */
#include "app/option_controls.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <stdexcept>
#include <string>

#include "widgets/control_names.h"
#include "widgets/folder_edit.h"
#include "widgets/translate.h"

namespace {

// Reads the default off a freshly made TConversionOptions; an option without an integer getter
// counts as 0.
int defaultValue(const TConversionOptionInfo& o) {
    return o.getInt ? o.getInt(TConversionOptions{}) : 0;
}

// The control of that name in `window` itself, not in a window it owns.
template <typename T>
T* control(const QWidget& window, const std::string& name) {
    // findChildren searches the whole tree, dialogs owned by the window included, and two windows
    // may use the same name, such as JpgQuality; comparing window() keeps the match to this one.
    for (T* w : window.findChildren<T*>(QString::fromStdString(name)))
        if (w->window() == window.window()) return w;
    return nullptr;
}

}  // namespace

const TConversionOptionInfo& ConversionOption(const char* name) {
    const TConversionOptionInfo* o = FindConversionOption(name);
    if (!o) throw std::logic_error(std::string("no conversion option ") + name);
    return *o;
}

QSlider* OptionSlider(QWidget* parent, const char* name) {
    const TConversionOptionInfo& o = ConversionOption(name);
    QSlider* s = named(new QSlider(Qt::Horizontal, parent), name);
    // The range goes first because a new QSlider spans 0 to 99 and setValue clips to the range: a
    // value of 100 set earlier would end as 99.
    s->setRange(o.minValue, o.maxValue);
    s->setValue(defaultValue(o));
    return s;
}

QCheckBox* OptionCheckBox(QWidget* parent, const char* name) {
    const TConversionOptionInfo& o = ConversionOption(name);
    QCheckBox* c = named(new QCheckBox(KTr(o.caption), parent), name);
    c->setChecked(defaultValue(o) != 0);
    return c;
}

QComboBox* OptionComboBox(QWidget* parent, const char* name) {
    const TConversionOptionInfo& o = ConversionOption(name);
    QComboBox* c = named(new QComboBox(parent), name);
    // A list shows the choices' captions where the table has them; the words
    // are the command line's, and the names of the TIFF compressions, shown as
    // they are in every language.
    const bool captioned = o.choiceCaptions.size() == o.choices.size();
    // Items go in table order, so a row's index is the option's value. There may be fewer tool
    // tips than choices, hence the size test.
    for (size_t i = 0; i < o.choices.size(); ++i) {
        c->addItem(captioned ? KTr(o.choiceCaptions[i].c_str()) : qs(o.choices[i]));
        if (i < o.choiceToolTips.size() && !o.choiceToolTips[i].empty())
            c->setItemData(int(i), KTr(o.choiceToolTips[i].c_str()), Qt::ToolTipRole);
    }
    c->setCurrentIndex(defaultValue(o));
    if (*o.toolTip) c->setToolTip(KTr(o.toolTip));
    // The option panels are narrow: a list takes the width its panel gives it
    // (its longest choice, "Compatible with Adobe RGB (1998)", shows whole when
    // the list is open) rather than widening the panel past its column.
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(6);
    return c;
}

QButtonGroup* OptionRadioGroup(QWidget* parent, QObject* owner, const char* name,
                               const std::vector<QRadioButton**>& buttons,
                               const std::vector<const char*>& captions) {
    const TConversionOptionInfo& o = ConversionOption(name);
    // The group belongs to `owner`, the buttons to `parent`. A group of their own keeps these
    // buttons exclusive among themselves even when another radio group shares the parent.
    auto* group = new QButtonGroup(owner);
    for (size_t i = 0; i < buttons.size(); ++i) {
        const QString caption =
            KTr(i < captions.size() ? captions[i] : o.choiceCaptions.at(i).c_str());
        auto* b = new QRadioButton(caption, parent);
        b->setObjectName(qs(o.choiceControls.at(i)));
        if (i < o.choiceToolTips.size() && !o.choiceToolTips[i].empty())
            b->setToolTip(KTr(o.choiceToolTips[i].c_str()));
        // The id is the choice's index, which lets the default value below pick its button; the
        // default therefore has to lie within the buttons passed in.
        group->addButton(b, int(i));
        *buttons[i] = b;
    }
    group->button(defaultValue(o))->setChecked(true);
    return group;
}

void OptionExifEdits(QWidget* parent, QGridLayout* grid, const std::array<QLineEdit**, 6>& edits) {
    const char* names[] = {"EXIF_01", "EXIF_02", "EXIF_03", "EXIF_04", "EXIF_05", "EXIF_06"};
    for (int i = 0; i < 6; ++i) {
        auto* caption = new QLabel(KTr(ConversionOption(names[i]).caption), parent);
        caption->setObjectName(QString("%1_Label").arg(names[i]));
        QLineEdit* e = named(new QLineEdit(parent), names[i]);
        // All but the copyright are the Windows XP fields.
        if (i > 0) e->setToolTip(KTr("Windows 파일 등록정보에서 확인이 가능합니다."));
        *edits[i] = e;
        grid->addWidget(caption, i, 0);
        grid->addWidget(e, i, 1);
    }
}

void ShowConversionOptions(QWidget& window, const TConversionOptions& options, TOptionScope scope) {
    for (const TConversionOptionInfo& o : ConversionOptionTable()) {
        if (scope == TOptionScope::Stored && o.group == TSettingsGroup::None) continue;
        if (o.kind == TConversionOptionKind::Text) {
            const QString text = qs(options.*o.text);
            if (auto* f = control<TFolderEdit>(window, o.name))
                f->SetText(text);
            else if (auto* e = control<QLineEdit>(window, o.name))
                e->setText(text);
            continue;
        }
        const int v = o.getInt(options);
        if (auto* s = control<QSlider>(window, o.name)) {
            // setValue, like the setters below, fires the control's change signal when the value
            // differs, so connected handlers run during this call.
            s->setValue(v);
        } else if (auto* c = control<QCheckBox>(window, o.name)) {
            c->setChecked(v != 0);
        } else if (auto* c = control<QComboBox>(window, o.name)) {
            c->setCurrentIndex(v);
        } else {
            // No control carries the option's own name, so it may be a radio group, found by the
            // names of its choices. With v = 1 the second button is checked; an option this window
            // does not show matches nothing.
            for (size_t i = 0; i < o.choiceControls.size(); ++i)
                if (auto* b = control<QAbstractButton>(window, o.choiceControls[i]))
                    if (int(i) == v) b->setChecked(true);
        }
    }
}

void ReadConversionOptions(const QWidget& window, TConversionOptions& options) {
    for (const TConversionOptionInfo& o : ConversionOptionTable()) {
        if (o.kind == TConversionOptionKind::Text) {
            if (auto* f = control<TFolderEdit>(window, o.name))
                options.*o.text = f->Text().toStdString();
            else if (auto* e = control<QLineEdit>(window, o.name))
                options.*o.text = e->text().toStdString();
            continue;
        }
        if (auto* s = control<QSlider>(window, o.name)) {
            o.setInt(options, s->value());
        } else if (auto* c = control<QCheckBox>(window, o.name)) {
            o.setInt(options, c->isChecked() ? 1 : 0);
        } else if (auto* c = control<QComboBox>(window, o.name)) {
            o.setInt(options, c->currentIndex());
        } else {
            // A checked second button stores 1. When none of the buttons is found or checked,
            // setInt is not called and the option keeps its incoming value.
            for (size_t i = 0; i < o.choiceControls.size(); ++i)
                if (auto* b = control<QAbstractButton>(window, o.choiceControls[i]))
                    if (b->isChecked()) o.setInt(options, int(i));
        }
    }
}
