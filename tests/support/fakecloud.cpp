/*
 * Starts the fake cloud tool as a child process and reads its readiness line for the HTTPS base
 * URL, the control address and the CA file. The settings it hands out point at that base and trust
 * that CA. Every control request goes through call as plain HTTP to the control address, with a
 * JSON body and a JSON reply, and release, bundleInfo, the log and requests are built on it.
 */
#include "support/fakecloud.h"

#include "core/httpclient.h"
#include "support/testsupport.h"

namespace testsupport
{
    namespace
    {
        juce::StringArray arguments (const juce::String& host, const juce::File& certs, const juce::StringArray& extra)
        {
            // Port 0 lets the tool pick a free port; the real one comes back in the readiness
            // line.
            juce::StringArray a { "--bind", host + ":0", "--certdir", certs.getFullPathName(), "--lifetime", "300" };
            a.addArray (extra);
            return a;
        }
    }

    // certs must stay declared before tool in the class, because tool's arguments read certs while
    // it is built.
    FakeCloud::FakeCloud (const juce::String& host, juce::StringArray extra)
        : certs (testHome().getChildFile ("certs-" + host)),
          tool ("tools/fakecloud/fakecloud.py", arguments (host, certs, extra))
    {
        // "READY https://host:port control=host:port ca=path"
        juce::StringArray words;
        words.addTokens (tool.readyText(), " ", {});
        // If the tool never got ready, these words are empty strings, so base and controlAddress
        // stay empty and ready() fails on the CA file.
        base = words[1];
        controlAddress = words[2].fromFirstOccurrenceOf ("control=", false, false);
        ca = juce::File (words[3].fromFirstOccurrenceOf ("ca=", false, false));
    }

    CloudSettings FakeCloud::settings() const
    {
        CloudSettings s;
        s.baseUrl = base;
        s.caFile = ca;
        return s;
    }

    juce::var FakeCloud::control (const juce::String& method, const juce::String& path, const juce::var& body) const
    {
        // A void body sends no body at all; any other value is sent as one-line JSON.
        return call (method, path, body.isVoid() ? juce::String() : juce::JSON::toString (body, true));
    }

    juce::var FakeCloud::call (const juce::String& method, const juce::String& path, const juce::String& json) const
    {
        HttpClient::Request r;
        r.method = method;
        // The control API is plain HTTP, so it needs none of the CA that the HTTPS side uses.
        r.url = "http://" + controlAddress + path;
        r.timeoutMs = r.connectTimeoutMs = 5000;
        // Empty text sends neither a body nor a Content-Type header.
        if (json.isNotEmpty())
        {
            r.headers = "Content-Type: application/json";
            r.body.append (json.toRawUTF8(), json.getNumBytesAsUTF8());
        }
        HttpClient client;
        // A reply that isn't JSON, an empty one among them, parses to a void var.
        return juce::JSON::parse (client.perform (r).bodyAsText());
    }

    void FakeCloud::release (const juce::String& upgradeId, const juce::StringArray& versions) const
    {
        juce::Array<juce::var> list;
        for (auto& v : versions)
            list.add (v);
        // The var takes the object and releases it by reference count once the request is built.
        auto* o = new juce::DynamicObject();
        o->setProperty ("upgradeId", upgradeId);
        o->setProperty ("versions", list);
        control ("POST", "/release", juce::var (o));
    }

    juce::var FakeCloud::bundleInfo (const juce::String& version) const
    {
        // The version is escaped as a query parameter, so characters such as '+' or '&' arrive
        // intact.
        return call ("GET", "/bundle?version=" + juce::URL::addEscapeChars (version, true));
    }

    juce::StringArray FakeCloud::requests() const
    {
        juce::StringArray out;
        const auto entries = log();
        // A log that isn't an array, as after a failed request, gives an empty list.
        if (auto* list = entries.getArray())
            for (auto& e : *list)
                out.add (e["path"].toString() + "?" + e["query"].toString());
        return out;
    }
}
