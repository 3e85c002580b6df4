// ViewDataSupplier: fetches the list of published projects from the web service. The online subsystem builds
// the requests; so far it holds its int (0) and no entries.
#pragma once

class ViewDataSupplier
{
public:
    explicit ViewDataSupplier(int value) : m_value(value) {}
    ViewDataSupplier(const ViewDataSupplier&) = delete;
    ViewDataSupplier& operator=(const ViewDataSupplier&) = delete;

    int GetValue() const { return m_value; }

private:
    int m_value;
};
