#include "platform/update/appcast.h"

#include <windows.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <charconv>
#include <cstdio>

#include "platform/update/com_ptr.h"
#include "platform/update/text.h"

namespace kestrava::update {

namespace {

constexpr wchar_t kSparkleNamespace[] = L"http://www.andymatuschak.org/xml-namespaces/sparkle";
constexpr UINT kMaxElementDepth = 16;

// Depths in the document: rss, channel, item, the item's children.
constexpr UINT kItemDepth = 2;
constexpr UINT kItemChildDepth = 3;

std::string hresultText(const char* what, HRESULT hr)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s (error 0x%08lX)", what, static_cast<unsigned long>(hr));
    return text;
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

class Reader {
public:
    explicit Reader(IXmlReader* reader) : reader_(reader) {}

    std::wstring_view localName() const
    {
        const WCHAR* name = nullptr;
        UINT length = 0;
        reader_->GetLocalName(&name, &length);
        return {name, length};
    }
    bool inSparkleNamespace() const
    {
        const WCHAR* uri = nullptr;
        UINT length = 0;
        reader_->GetNamespaceUri(&uri, &length);
        return std::wstring_view(uri, length) == kSparkleNamespace;
    }
    bool inNoNamespace() const
    {
        UINT length = 0;
        const WCHAR* uri = nullptr;
        reader_->GetNamespaceUri(&uri, &length);
        return length == 0;
    }
    std::string value() const
    {
        const WCHAR* text = nullptr;
        UINT length = 0;
        reader_->GetValue(&text, &length);
        return wideToUtf8(std::wstring_view(text, length));
    }

private:
    IXmlReader* reader_;
};

// Reads the enclosure's attributes into `release`; false when its length is
// given but is not a number.
bool readEnclosure(IXmlReader* xml, Release& release)
{
    const Reader reader(xml);
    bool valid = true;
    for (HRESULT hr = xml->MoveToFirstAttribute(); hr == S_OK; hr = xml->MoveToNextAttribute()) {
        const std::wstring_view name = reader.localName();
        if (reader.inNoNamespace()) {
            if (name == L"url") release.url = trimmed(reader.value());
            if (name == L"length") {
                const std::string text = trimmed(reader.value());
                const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), release.length);
                valid = !text.empty() && error == std::errc() && end == text.data() + text.size();
            }
        } else if (reader.inSparkleNamespace()) {
            if (name == L"version") release.version = trimmed(reader.value());
            if (name == L"shortVersionString") release.displayVersion = trimmed(reader.value());
            if (name == L"os") release.os = trimmed(reader.value());
            if (name == L"edSignature") release.signature = trimmed(reader.value());
        }
    }
    xml->MoveToElement();
    return valid;
}

} // namespace

Appcast parseAppcast(std::string_view bytes)
{
    Appcast result;
    ComPtr<IStream> stream(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
    if (!stream) return {{}, "out of memory reading the update feed"};
    IXmlReader* raw = nullptr;
    HRESULT hr = CreateXmlReader(__uuidof(IXmlReader), reinterpret_cast<void**>(&raw), nullptr);
    if (FAILED(hr)) return {{}, hresultText("XmlLite is not available", hr)};
    ComPtr<IXmlReader> xml(raw);
    xml->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);
    xml->SetProperty(XmlReaderProperty_MaxElementDepth, kMaxElementDepth);
    hr = xml->SetInput(stream.get());
    if (FAILED(hr)) return {{}, hresultText("the update feed could not be read", hr)};

    const Reader reader(xml.get());
    bool sawRoot = false;
    bool inItem = false;
    bool itemValid = true;
    Release item;
    std::string* text = nullptr; // the field that the current element's text fills
    // Counted here: under Wine the reader's own depth of end elements did not match.
    UINT open = 0;
    XmlNodeType type = XmlNodeType_None;
    while ((hr = xml->Read(&type)) == S_OK) {
        switch (type) {
        case XmlNodeType_Element: {
            const UINT depth = open;
            const std::wstring_view name = reader.localName();
            const bool empty = xml->IsEmptyElement();
            if (!empty) ++open;
            if (depth == 0) {
                if (name != L"rss" || !reader.inNoNamespace()) return {{}, "the update feed is not an RSS feed"};
                sawRoot = true;
            } else if (depth == kItemDepth && name == L"item" && reader.inNoNamespace() && !empty) {
                inItem = true;
                itemValid = true;
                item = Release();
            } else if (inItem && depth == kItemChildDepth) {
                if (name == L"enclosure" && reader.inNoNamespace()) {
                    itemValid = readEnclosure(xml.get(), item) && itemValid;
                } else if (reader.inSparkleNamespace() && !empty) {
                    if (name == L"version") text = &item.version;
                    if (name == L"shortVersionString") text = &item.displayVersion;
                    if (name == L"os") text = &item.os;
                    if (text) text->clear();
                }
            }
            break;
        }
        case XmlNodeType_Text:
        case XmlNodeType_CDATA:
            if (text) *text += reader.value();
            break;
        case XmlNodeType_EndElement:
            --open;
            if (text && open == kItemChildDepth) {
                *text = trimmed(*text);
                text = nullptr;
            } else if (inItem && open == kItemDepth) {
                if (itemValid && !item.url.empty()) {
                    if (item.displayVersion.empty()) item.displayVersion = item.version;
                    result.releases.push_back(item);
                }
                inItem = false;
            }
            break;
        default:
            break;
        }
    }
    if (FAILED(hr)) return {{}, hresultText("the update feed is not well-formed XML", hr)};
    if (!sawRoot) return {{}, "the update feed is not an RSS feed"};
    return result;
}

} // namespace kestrava::update
