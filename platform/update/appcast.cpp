#include "platform/update/appcast.h"

#include <windows.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <charconv>
#include <cstdio>

#include "platform/update/owned.h"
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

// Reads the enclosure's attributes into `release`; the reason to leave the
// item out when its length is given but is not a number of bytes.
std::string readEnclosure(IXmlReader* xml, Release& release)
{
    const Reader reader(xml);
    std::string problem;
    for (HRESULT hr = xml->MoveToFirstAttribute(); hr == S_OK; hr = xml->MoveToNextAttribute()) {
        const std::wstring_view name = reader.localName();
        if (reader.inNoNamespace()) {
            if (name == L"url") release.url = trimmed(reader.value());
            if (name == L"length") {
                const std::string text = trimmed(reader.value());
                const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), release.length);
                if (text.empty() || error != std::errc() || end != text.data() + text.size())
                    problem = "enclosure length \"" + text + "\" is not a number of bytes";
            }
        } else if (reader.inSparkleNamespace()) {
            if (name == L"version") release.version = trimmed(reader.value());
            if (name == L"shortVersionString") release.displayVersion = trimmed(reader.value());
            if (name == L"os") release.os = trimmed(reader.value());
            if (name == L"edSignature") release.signature = trimmed(reader.value());
        }
    }
    xml->MoveToElement();
    return problem;
}

// The feed read node by node: the root, the items at their depth and the
// sparkle fields among each item's children.
class FeedReader {
public:
    explicit FeedReader(IXmlReader* xml) : xml_(xml), reader_(xml) {}

    // False when the document is not an RSS feed.
    bool element()
    {
        const UINT depth = open_;
        const std::wstring_view name = reader_.localName();
        const bool empty = xml_->IsEmptyElement();
        if (!empty) ++open_;
        if (depth == 0) {
            sawRoot_ = name == L"rss" && reader_.inNoNamespace();
            return sawRoot_;
        }
        if (depth == kItemDepth && name == L"item" && reader_.inNoNamespace() && !empty)
            startItem();
        else if (inItem_ && depth == kItemChildDepth)
            itemChild(name, empty);
        return true;
    }

    void text()
    {
        if (field_) *field_ += reader_.value();
    }

    void endElement()
    {
        --open_;
        if (field_ && open_ == kItemChildDepth) {
            *field_ = trimmed(*field_);
            field_ = nullptr;
        } else if (inItem_ && open_ == kItemDepth) {
            finishItem();
        }
    }

    bool sawRoot() const { return sawRoot_; }
    Appcast& result() { return result_; }

private:
    void startItem()
    {
        inItem_ = true;
        problem_.clear();
        item_ = Release();
    }

    void itemChild(std::wstring_view name, bool empty)
    {
        if (name == L"enclosure" && reader_.inNoNamespace()) {
            const std::string problem = readEnclosure(xml_, item_);
            if (problem_.empty()) problem_ = problem;
        } else if (reader_.inSparkleNamespace() && !empty) {
            if (name == L"version") field_ = &item_.version;
            if (name == L"shortVersionString") field_ = &item_.displayVersion;
            if (name == L"os") field_ = &item_.os;
            if (field_) field_->clear();
        }
    }

    void finishItem()
    {
        inItem_ = false;
        if (item_.url.empty()) return;
        if (!problem_.empty()) {
            result_.leftOut.push_back(item_.version.empty() ? problem_ : problem_ + " (version " + item_.version + ")");
            return;
        }
        if (item_.displayVersion.empty()) item_.displayVersion = item_.version;
        result_.releases.push_back(item_);
    }

    IXmlReader* xml_;
    const Reader reader_;
    Appcast result_;
    bool sawRoot_ = false;
    bool inItem_ = false;
    std::string problem_; // of the current item
    Release item_;
    std::string* field_ = nullptr; // the field that the current element's text fills
    // Counted here: under Wine the reader's own depth of end elements did not match.
    UINT open_ = 0;
};

} // namespace

Appcast parseAppcast(std::string_view bytes)
{
    const ComPtr<IStream> stream(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
    if (!stream) return {{}, {}, "out of memory reading the update feed"};
    IXmlReader* raw = nullptr;
    HRESULT hr = CreateXmlReader(__uuidof(IXmlReader), reinterpret_cast<void**>(&raw), nullptr);
    if (FAILED(hr)) return {{}, {}, hresultText("XmlLite is not available", hr)};
    const ComPtr<IXmlReader> xml(raw);
    xml->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);
    xml->SetProperty(XmlReaderProperty_MaxElementDepth, kMaxElementDepth);
    hr = xml->SetInput(stream.get());
    if (FAILED(hr)) return {{}, {}, hresultText("the update feed could not be read", hr)};

    const Appcast notRss{{}, {}, "the update feed is not an RSS feed"};
    FeedReader feed(xml.get());
    XmlNodeType type = XmlNodeType_None;
    while ((hr = xml->Read(&type)) == S_OK) {
        if (type == XmlNodeType_Element && !feed.element()) return notRss;
        if (type == XmlNodeType_Text || type == XmlNodeType_CDATA) feed.text();
        if (type == XmlNodeType_EndElement) feed.endElement();
    }
    if (FAILED(hr)) return {{}, {}, hresultText("the update feed is not well-formed XML", hr)};
    if (!feed.sawRoot()) return notRss;
    return std::move(feed.result());
}

} // namespace kestrava::update
