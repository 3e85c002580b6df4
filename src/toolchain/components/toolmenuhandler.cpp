/*
 * Registers a tool's menu handler for two GUI events, builds its channel mask and reads integers
 * out of event values. Show keeps a pointer to the manager it registered with, and the destructor
 * calls that manager to leave it, so the manager must still exist when the handler is destroyed.
 */
#include "toolchain/components/toolmenuhandler.h"

#include <cctype>
#include <charconv>

#include "misc/annotationcolors.h"
#include "logging.h"

ToolMenuHandler::~ToolMenuHandler()
{
    // Press receiver first, then the action receiver; the receivers' own destructors find
    // nothing left to remove.
    if (m_manager)
    {
        m_manager->RemoveReceiver<SB::BasicEvents::GUIPress>(this);
        m_manager->RemoveReceiver<SB::BasicEvents::GUIAction>(this);
    }
}

int ToolMenuHandler::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

std::vector<glm::vec4> ToolMenuHandler::GetPaletteColors()
{
    return std::vector<glm::vec4>(AnnotationColors::Colors.begin(), AnnotationColors::Colors.end());
}

std::vector<std::string> ToolMenuHandler::GetPaletteNames()
{
    return std::vector<std::string>(AnnotationColors::Names.begin(), AnnotationColors::Names.end());
}

uint8_t ToolMenuHandler::GetChannelMask(bool right)
{
    // The bits add up: a right-hand handler that also listens on channel 32 gets 8 + 32 = 40.
    uint8_t mask = right ? kRightHandChannel : kLeftHandChannel;
    if (ListensOnChannel32())
        mask |= kExtraChannel32;
    if (ListensOnChannel1())
        mask |= kExtraChannel1;
    return mask;
}

void ToolMenuHandler::Show(SB::EventManager* manager, bool right)
{
    // A null manager changes nothing: an earlier registration and the muted state stay as they
    // were.
    if (!manager)
        return;
    // A handler shown by another manager before leaves that one first.
    if (m_manager && m_manager != manager)
    {
        m_manager->RemoveReceiver<SB::BasicEvents::GUIPress>(this);
        m_manager->RemoveReceiver<SB::BasicEvents::GUIAction>(this);
    }
    const uint8_t mask = GetChannelMask(right);
    manager->AddReceiver<SB::BasicEvents::GUIAction>(this, mask);
    manager->AddReceiver<SB::BasicEvents::GUIPress>(this, mask);
    m_manager = manager;
    SetEventsDisabled(false);
}

std::optional<int> ToolMenuHandler::ParseEventNumber(const std::string& text, const std::string& event)
{
    const char* first = text.data();
    const char* last = first + text.size();
    while (first != last && std::isspace(static_cast<unsigned char>(*first)))
        ++first;
    // from_chars takes a minus sign only.
    const bool plus = first != last && *first == '+';
    if (plus)
        ++first;
    int value = 0;
    const std::from_chars_result result = std::from_chars(first, last, value);
    // "12px" gives 12, because from_chars stops at the first character that is no digit. After a
    // skipped plus, from_chars would still accept a minus, so "+-5" is refused here.
    if (result.ec == std::errc() && !(plus && first != last && *first == '-'))
        return value;
    Print(PRINT_WARNING, "Menu event \"%s\" ignored: its value \"%s\" is %s", event.c_str(), text.c_str(),
          result.ec == std::errc::result_out_of_range ? "outside the integer range" : "no number");
    return std::nullopt;
}
