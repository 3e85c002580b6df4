// PresentationsDataSupplier: fetches the list of published presentations from the web service. The online subsystem builds
// the requests; so far it holds its int (0) and no entries.
#pragma once

class PresentationsDataSupplier
{
public:
    explicit PresentationsDataSupplier(int value) : m_value(value) {}
    PresentationsDataSupplier(const PresentationsDataSupplier&) = delete;
    PresentationsDataSupplier& operator=(const PresentationsDataSupplier&) = delete;

    int GetValue() const { return m_value; }

private:
    int m_value;
};
