/*
 * Answers Qt's requests for accessibility interfaces with one adapter class that takes its role
 * from a table or a widget property and reads its state live from the widget. Registration fills
 * the table by class name; when Qt asks about an object, the factory tries the widget's own role
 * first, then the class, and declines anything else with a null result. The table and the factory
 * are process-wide and have no lock, so registration belongs on the GUI thread.
 */
#include "widgets/accessiblecontrol.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QHash>
#include <QVariant>
#include <QWidget>

namespace orvel {

namespace {

struct Registration
{
    QAccessible::Role role = QAccessible::NoRole;
    AccessiblePress press = nullptr;
};

QHash<QString, Registration> &registrations()
{
    static QHash<QString, Registration> table;
    return table;
}

class AccessibleControl : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    AccessibleControl(QWidget *widget, QAccessible::Role role, AccessiblePress press)
        : QAccessibleWidget(widget, role)
        , m_press(press)
    {
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The property is looked up on every query, so a widget can gain or lose its value at run
        // time. The cast matters: the caller receives a void pointer and needs the address of the
        // value base, which is not the start of the object.
        if (type == QAccessible::ValueInterface && widget()->property("accessibleValue").isValid())
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        QString result = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && result.isEmpty()) {
            if (auto *button = qobject_cast<QAbstractButton *>(widget()))
                result = button->text();
        }
        return result;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        const QVariant checked = widget()->property("accessibleChecked");
        auto *button = qobject_cast<QAbstractButton *>(widget());
        // The property wins over the button's own check state, and lets a widget that is no button
        // report one.
        if (checked.isValid()) {
            s.checkable = true;
            s.checked = checked.toBool();
        } else if (button && button->isCheckable()) {
            s.checkable = true;
            s.checked = button->isChecked();
        }
        // Has to follow the block above, because a tab's selected flag is copied from the checked
        // flag settled there.
        if (role() == QAccessible::PageTab) {
            s.selectable = true;
            s.selected = s.checked;
        }
        if (button && button->isDown())
            s.pressed = true;
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (m_press)
            names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &name) override
    {
        // A press on a disabled widget is swallowed here and not passed on to the base class.
        if (name == pressAction() && m_press) {
            if (widget()->isEnabled())
                m_press(widget());
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString &name) const override
    {
        if (name == pressAction())
            return {};
        return QAccessibleWidget::keyBindingsForAction(name);
    }

    QVariant currentValue() const override { return widget()->property("accessibleValue"); }
    // Assistive tools can read the value but not change it.
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return 100.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 1.0; }

private:
    AccessiblePress m_press = nullptr;
};

QAccessibleInterface *controlFactory(const QString &className, QObject *object)
{
    // The widget test is what makes the static_cast below valid.
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    // A role set on the widget hides its class's registration completely, including the press
    // function.
    const QVariant own = widget->property("accessibleRole");
    if (own.isValid())
        return new AccessibleControl(widget, QAccessible::Role(own.toInt()), nullptr);
    // Qt retries the factory with each base class's name, so a subclass of a registered class is
    // found too.
    const auto found = registrations().constFind(className);
    if (found == registrations().constEnd())
        return nullptr;
    return new AccessibleControl(widget, found->role, found->press);
}

void installFactory()
{
    // Controls register from their constructors, once per instance; the static's initialiser still
    // runs a single time.
    static const bool installed = [] {
        QAccessible::installFactory(controlFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

void registerAccessibleRole(const char *className, QAccessible::Role role, AccessiblePress press)
{
    installFactory();
    registrations().insert(QString::fromLatin1(className), Registration{role, press});
}

void setAccessibleRole(QWidget *widget, QAccessible::Role role)
{
    installFactory();
    // The role is read when the interface is created, so set it before a screen reader first asks
    // about the widget.
    widget->setProperty("accessibleRole", int(role));
}

} // namespace orvel
