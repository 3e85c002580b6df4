// What every container class of the module shares: checked iterators, the conversion of
// Index and slice arithmetic of the list classes. This is SWIG's code with three faults mended:
// - reading a slice that starts at or after the end returned the list from its start (SWIG
//   left the start at 0 when it was not below the length), so x[3:] of three elements was the
//   whole list;
// - an index of -2**63 was negated before it was checked, which overflows;
// - a list assigned to a slice of itself was read while it was being changed.
%fragment("SwigPySequence_Base", "header", fragment="<stddef.h>", fragment="StdTraits") %{
#include <functional>
#include <stdexcept>
#include <cstdio>

namespace std {
  template <>
  struct less <PyObject *>
  {
    bool
    operator()(PyObject * v, PyObject *w) const
    {
      bool res;
      res = PyObject_RichCompareBool(v, w, Py_LT) ? true : false;
      if( PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_TypeError) )
      {
        res = (v < w);
        PyErr_Clear();
      }
      return res;
    }
  };

  template <>
  struct less <swig::SwigPtr_PyObject>
  {
    bool
    operator()(const swig::SwigPtr_PyObject& v, const swig::SwigPtr_PyObject& w) const
    {
      return std::less<PyObject *>()(v, w);
    }
  };

  template <>
  struct less <swig::SwigVar_PyObject>
  {
    bool
    operator()(const swig::SwigVar_PyObject& v, const swig::SwigVar_PyObject& w) const
    {
      return std::less<PyObject *>()(v, w);
    }
  };
}

namespace swig {
  template <> struct traits<PyObject *> {
    typedef value_category category;
    static const char* type_name() { return "PyObject *"; }
  };

  template <>  struct traits_asval<PyObject * > {
    typedef PyObject * value_type;
    static int asval(PyObject *obj, value_type *val) {
      if (val) *val = obj;
      return SWIG_OK;
    }
  };

  template <>
  struct traits_check<PyObject *, value_category> {
    static bool check(PyObject *) {
      return true;
    }
  };

  template <>  struct traits_from<PyObject *> {
    typedef PyObject * value_type;
    static PyObject *from(const value_type& val) {
      Py_XINCREF(val);
      return val;
    }
  };
}

namespace swig {
  // Position of index i in a sequence of the given size: i, or i + size for a negative i.
  template <class Difference>
  inline size_t
  check_index(Difference i, size_t size, bool insert = false) {
    if ( i < 0 ) {
      // -(i + 1) cannot overflow; i + size is then the position.
      if ((size_t) (-(i + 1)) < size)
        return size - 1 - (size_t) (-(i + 1));
    } else if ( (size_t) i < size ) {
      return (size_t) i;
    } else if (insert && ((size_t) i == size)) {
      return size;
    }
    throw std::out_of_range("index out of range");
  }

  template <class Difference>
  void
  slice_adjust(Difference i, Difference j, Py_ssize_t step, size_t size, Difference &ii, Difference &jj, bool /*insert*/ = false) {
    if (step == 0) {
      throw std::invalid_argument("slice step cannot be zero");
    } else if (step > 0) {
      // 0 <= ii <= jj <= size
      ii = (i < 0) ? 0 : (i < (Difference)size ? i : (Difference)size);
      jj = (j < 0) ? 0 : (j < (Difference)size ? j : (Difference)size);
      if (jj < ii)
        jj = ii;
    } else {
      // -1 <= jj <= ii <= size - 1
      ii = (i < -1) ? -1 : (i < (Difference)size ? i : (Difference)size - 1);
      jj = (j < -1) ? -1 : (j < (Difference)size ? j : (Difference)size - 1);
      if (ii < jj)
        ii = jj;
    }
  }

  template <class Sequence, class Difference>
  inline typename Sequence::iterator
  getpos(Sequence* self, Difference i)  {
    typename Sequence::iterator pos = self->begin();
    std::advance(pos, check_index(i,self->size()));
    return pos;
  }

  template <class Sequence, class Difference>
  inline typename Sequence::const_iterator
  cgetpos(const Sequence* self, Difference i)  {
    typename Sequence::const_iterator pos = self->begin();
    std::advance(pos, check_index(i,self->size()));
    return pos;
  }

  template <class Sequence>
  inline void
  erase(Sequence* seq, const typename Sequence::iterator& position) {
    seq->erase(position);
  }

  template <class Sequence>
  struct traits_reserve {
    static void reserve(Sequence & /*seq*/, typename Sequence::size_type /*n*/) {
    }
  };

  template <class Sequence, class Difference>
  inline Sequence*
  getslice(const Sequence* self, Difference i, Difference j, Py_ssize_t step) {
    typename Sequence::size_type size = self->size();
    Difference ii = 0;
    Difference jj = 0;
    swig::slice_adjust(i, j, step, size, ii, jj);

    if (step > 0) {
      typename Sequence::const_iterator sb = self->begin();
      typename Sequence::const_iterator se = self->begin();
      std::advance(sb,ii);
      std::advance(se,jj);
      if (step == 1) {
        return new Sequence(sb, se);
      } else {
        Sequence *sequence = new Sequence();
        swig::traits_reserve<Sequence>::reserve(*sequence, (jj - ii + step - 1) / step);
        typename Sequence::const_iterator it = sb;
        while (it!=se) {
          sequence->push_back(*it);
          for (Py_ssize_t c=0; c<step && it!=se; ++c)
            it++;
        }
        return sequence;
      }
    } else {
      Sequence *sequence = new Sequence();
      swig::traits_reserve<Sequence>::reserve(*sequence, (ii - jj - step - 1) / -step);
      typename Sequence::const_reverse_iterator sb = self->rbegin();
      typename Sequence::const_reverse_iterator se = self->rbegin();
      std::advance(sb,size-ii-1);
      std::advance(se,size-jj-1);
      typename Sequence::const_reverse_iterator it = sb;
      while (it!=se) {
        sequence->push_back(*it);
        for (Py_ssize_t c=0; c<-step && it!=se; ++c)
          it++;
      }
      return sequence;
    }
  }

  template <class Sequence, class Difference, class InputSeq>
  inline void
  setslice(Sequence* self, Difference i, Difference j, Py_ssize_t step, const InputSeq& given = InputSeq()) {
    // A sequence that is the list itself is copied before the list changes.
    std::unique_ptr<InputSeq> own_copy;
    if (static_cast<const void*>(&given) == static_cast<const void*>(self))
      own_copy.reset(new InputSeq(given));
    const InputSeq& is = own_copy ? *own_copy : given;
    typename Sequence::size_type size = self->size();
    Difference ii = 0;
    Difference jj = 0;
    swig::slice_adjust(i, j, step, size, ii, jj, true);
    if (step > 0) {
      if (step == 1) {
        size_t ssize = jj - ii;
        if (ssize <= is.size()) {
          // expanding/staying the same size
          swig::traits_reserve<Sequence>::reserve(*self, self->size() - ssize + is.size());
          typename Sequence::iterator sb = self->begin();
          typename InputSeq::const_iterator isit = is.begin();
          std::advance(sb,ii);
          std::advance(isit, jj - ii);
          self->insert(std::copy(is.begin(), isit, sb), isit, is.end());
        } else {
          // shrinking
          typename Sequence::iterator sb = self->begin();
          typename Sequence::iterator se = self->begin();
          std::advance(sb,ii);
          std::advance(se,jj);
          self->erase(sb,se);
          sb = self->begin();
          std::advance(sb,ii);
          self->insert(sb, is.begin(), is.end());
        }
      } else {
        size_t replacecount = (jj - ii + step - 1) / step;
        if (is.size() != replacecount) {
          char msg[1024];
          snprintf(msg, sizeof(msg), "attempt to assign sequence of size %lu to extended slice of size %lu", (unsigned long)is.size(), (unsigned long)replacecount);
          throw std::invalid_argument(msg);
        }
        typename Sequence::const_iterator isit = is.begin();
        typename Sequence::iterator it = self->begin();
        std::advance(it,ii);
        for (size_t rc=0; rc<replacecount && it != self->end(); ++rc) {
          *it++ = *isit++;
          for (Py_ssize_t c=0; c<(step-1) && it != self->end(); ++c)
            it++;
        }
      }
    } else {
      size_t replacecount = (ii - jj - step - 1) / -step;
      if (is.size() != replacecount) {
        char msg[1024];
        snprintf(msg, sizeof(msg), "attempt to assign sequence of size %lu to extended slice of size %lu", (unsigned long)is.size(), (unsigned long)replacecount);
        throw std::invalid_argument(msg);
      }
      typename Sequence::const_iterator isit = is.begin();
      typename Sequence::reverse_iterator it = self->rbegin();
      std::advance(it,size-ii-1);
      for (size_t rc=0; rc<replacecount && it != self->rend(); ++rc) {
        *it++ = *isit++;
        for (Py_ssize_t c=0; c<(-step-1) && it != self->rend(); ++c)
          it++;
      }
    }
  }

  template <class Sequence, class Difference>
  inline void
  delslice(Sequence* self, Difference i, Difference j, Py_ssize_t step) {
    typename Sequence::size_type size = self->size();
    Difference ii = 0;
    Difference jj = 0;
    swig::slice_adjust(i, j, step, size, ii, jj, true);
    if (step > 0) {
      typename Sequence::iterator sb = self->begin();
      std::advance(sb,ii);
      if (step == 1) {
        typename Sequence::iterator se = self->begin();
        std::advance(se,jj);
        self->erase(sb,se);
      } else {
        typename Sequence::iterator it = sb;
        size_t delcount = (jj - ii + step - 1) / step;
        while (delcount) {
          it = self->erase(it);
          for (Py_ssize_t c=0; c<(step-1) && it != self->end(); ++c)
            it++;
          delcount--;
        }
      }
    } else {
      typename Sequence::reverse_iterator sb = self->rbegin();
      std::advance(sb,size-ii-1);
      typename Sequence::reverse_iterator it = sb;
      size_t delcount = (ii - jj - step - 1) / -step;
      while (delcount) {
        it = typename Sequence::reverse_iterator(self->erase((++it).base()));
        for (Py_ssize_t c=0; c<(-step-1) && it != self->rend(); ++c)
          it++;
        delcount--;
      }
    }
  }
}
%}

// Python sequences given where a container is expected, and the checked positions that the
// containers hand out and take. The container files (sequences.i, maps.i) use SWIG's container
// library on top of this.
//
// Iterators (`SwigPyIterator`).
//
// SWIG's own iterators hold raw positions in the native container: reading or moving one after
// the container grew, shrank or was deleted, or moving an open iterator past an end, reads
// freed or foreign memory. These replace SWIG's implementation (its "SwigPyIterator" and
// "SwigPyIterator_T" fragments; the first definition of a fragment is the one SWIG uses) with
// iterators that keep a reference to their container object and resolve their position against
// the live container on every use:
//
// - a list position is an index (a reverse position the index of its base), clamped to the
//   current length, so a list that changed size simply has its iterators at the clamped place;
// - a map position is the key of its entry (or the end), found again on each use; an entry that
//   was removed makes the iterator raise RuntimeError;
// - every iterator, open or closed, stops at the ends of the container with StopIteration;
// - a container deleted with delete_<Class> makes its iterators raise RuntimeError.
//
// Everything else is SWIG's behaviour: one Python type for all iterators, a forward and a
// reverse iterator type per container (iterators of different types do not compare), closed
// iterators from `iterator()` and open ones from `begin()`/`end()`/`rbegin()`/`rend()`, the
// positions returned by `erase`, `insert`, `find`, `lower_bound` and `upper_bound`, and the
// positions accepted by `erase` and `insert`, which must now belong to the very container.

%fragment("SwigPyIterator", "header", fragment="<stddef.h>") %{
#include <memory>
namespace swig {
  struct stop_iteration {
  };

  struct SwigPyIterator {
  private:
    SwigPtr_PyObject _seq;

  protected:
    SwigPyIterator(PyObject *seq) : _seq(seq)
    {
    }

    // The container object the iterator was made from (a counted reference), or null.
    PyObject *sequence() const
    {
      return _seq;
    }

  public:
    virtual ~SwigPyIterator() {}

    virtual PyObject *value() const = 0;
    virtual SwigPyIterator *incr(size_t n = 1) = 0;
    virtual SwigPyIterator *decr(size_t /*n*/ = 1)
    {
      throw stop_iteration();
    }
    virtual ptrdiff_t distance(const SwigPyIterator &/*x*/) const
    {
      throw std::invalid_argument("operation not supported");
    }
    virtual bool equal (const SwigPyIterator &/*x*/) const
    {
      throw std::invalid_argument("operation not supported");
    }
    virtual SwigPyIterator *copy() const = 0;

    PyObject *next()
    {
      PyObject *obj = value();
      try {
        incr();
      } catch (...) {
        Py_DECREF(obj);
        throw;
      }
      return obj;
    }

    PyObject *__next__()
    {
      return next();
    }

    PyObject *previous()
    {
      decr();
      return value();
    }

    // Moves n steps forward (n > 0) or -n steps back; the magnitude is taken without negating
    // n, so the smallest ptrdiff_t is a move like any other.
    SwigPyIterator *advance(ptrdiff_t n)
    {
      return (n > 0) ? incr(static_cast<size_t>(n)) : decr(static_cast<size_t>(0) - static_cast<size_t>(n));
    }

    SwigPyIterator *retreat(ptrdiff_t n)
    {
      return (n >= 0) ? decr(static_cast<size_t>(n)) : incr(static_cast<size_t>(0) - static_cast<size_t>(n));
    }

    bool operator == (const SwigPyIterator& x) const
    {
      return equal(x);
    }

    bool operator != (const SwigPyIterator& x) const
    {
      return ! operator==(x);
    }

    SwigPyIterator& operator += (ptrdiff_t n)
    {
      return *advance(n);
    }

    SwigPyIterator& operator -= (ptrdiff_t n)
    {
      return *retreat(n);
    }

    SwigPyIterator* operator + (ptrdiff_t n) const
    {
      std::unique_ptr<SwigPyIterator> moved(copy());
      moved->advance(n);
      return moved.release();
    }

    SwigPyIterator* operator - (ptrdiff_t n) const
    {
      std::unique_ptr<SwigPyIterator> moved(copy());
      moved->retreat(n);
      return moved.release();
    }

    ptrdiff_t operator - (const SwigPyIterator& x) const
    {
      return x.distance(*this);
    }

    static swig_type_info* descriptor() {
      static int init = 0;
      static swig_type_info* desc = 0;
      if (!init) {
        desc = SWIG_TypeQuery("swig::SwigPyIterator *");
        init = 1;
      }
      return desc;
    }
  };
}
%}

%fragment("SwigPyIterator_T", "header", fragment="<stddef.h>", fragment="SwigPyIterator",
          fragment="StdTraits", fragment="StdIteratorTraits") %{
#include <iterator>
#include <map>
#include <vector>
namespace swig {
  // The native container behind a container object, or null once it was deleted.
  template <class Container>
  Container *live_container(PyObject *seq)
  {
    if (!seq)
      return 0;
    swig_type_info *type = swig::type_info<Container>();
    for (SwigPyObject *s = SWIG_Python_GetSwigThis(seq); s; s = reinterpret_cast<SwigPyObject *>(s->next)) {
      if (s->ty == type)
        return static_cast<Container *>(s->ptr);
    }
    return 0;
  }

  // How a position of one native iterator type is kept, found and moved; one specialisation
  // per kind of container and direction.
  template <class OutIterator>
  struct checked_range;

  // Vector positions: the index, clamped to the current length.
  template <class Container, class It>
  struct vector_forward_range {
    typedef Container container_type;
    typedef size_t position_type;

    static size_t clamp(const Container &c, size_t p) { return p < c.size() ? p : c.size(); }
    static position_type locate(Container &c, const It &it) { return static_cast<size_t>(it - It(c.begin())); }
    static It at(Container &c, position_type p) { return It(c.begin()) + clamp(c, p); }
    static bool at_end(Container &c, position_type p) { return clamp(c, p) == c.size(); }
    static bool at_first(Container &c, position_type p) { return clamp(c, p) == 0; }
    static void forward(Container &c, position_type &p) { p = clamp(c, p) + 1; }
    static void backward(Container &c, position_type &p) { p = clamp(c, p) - 1; }
    static ptrdiff_t distance(Container &c, position_type from, position_type to)
    {
      return static_cast<ptrdiff_t>(clamp(c, to)) - static_cast<ptrdiff_t>(clamp(c, from));
    }
    static bool same(Container &c, position_type a, position_type b) { return clamp(c, a) == clamp(c, b); }
    static bool ordered_iterators(Container &, const It &first, const It &last) { return first <= last; }
  };

  // Reverse vector positions: the index of the base position; the element read is the one
  // before it.
  template <class Container, class It>
  struct vector_reverse_range {
    typedef Container container_type;
    typedef size_t position_type;
    typedef std::reverse_iterator<It> RIt;
    typedef vector_forward_range<Container, It> base;

    static position_type locate(Container &c, const RIt &it) { return base::locate(c, it.base()); }
    static RIt at(Container &c, position_type p) { return RIt(base::at(c, p)); }
    static bool at_end(Container &c, position_type p) { return base::at_first(c, p); }
    static bool at_first(Container &c, position_type p) { return base::at_end(c, p); }
    static void forward(Container &c, position_type &p) { base::backward(c, p); }
    static void backward(Container &c, position_type &p) { base::forward(c, p); }
    static ptrdiff_t distance(Container &c, position_type from, position_type to) { return base::distance(c, to, from); }
    static bool same(Container &c, position_type a, position_type b) { return base::same(c, a, b); }
    static bool ordered_iterators(Container &, const RIt &first, const RIt &last) { return first <= last; }
  };

  // Map positions: the key of the entry, or the end.
  template <class Container, class It>
  struct map_forward_range {
    typedef Container container_type;
    struct position_type {
      bool end;
      typename Container::key_type key;
    };

    static bool less(Container &c, const typename Container::key_type &a, const typename Container::key_type &b)
    {
      return c.key_comp()(a, b);
    }
    static position_type locate(Container &c, const It &it)
    {
      position_type p = {true, typename Container::key_type()};
      if (it != It(c.end())) {
        p.end = false;
        p.key = it->first;
      }
      return p;
    }
    static It at(Container &c, const position_type &p)
    {
      if (p.end)
        return It(c.end());
      typename Container::iterator found = c.find(p.key);
      if (found == c.end())
        throw std::runtime_error("the iterator's entry was removed from its map");
      return It(found);
    }
    static bool at_end(Container &, const position_type &p) { return p.end; }
    static bool at_first(Container &c, const position_type &p)
    {
      if (c.empty())
        return true;
      return !p.end && !less(c, p.key, c.begin()->first) && !less(c, c.begin()->first, p.key);
    }
    static void forward(Container &c, position_type &p) { It i = at(c, p); ++i; p = locate(c, i); }
    static void backward(Container &c, position_type &p) { It i = at(c, p); --i; p = locate(c, i); }
    // Whether a comes before b or is b (the end comes after every key).
    static bool ordered(Container &c, const position_type &a, const position_type &b)
    {
      return b.end || (!a.end && !less(c, b.key, a.key));
    }
    static ptrdiff_t distance(Container &c, const position_type &from, const position_type &to)
    {
      It a = at(c, from), b = at(c, to);
      return ordered(c, from, to) ? std::distance(a, b) : -std::distance(b, a);
    }
    static bool same(Container &c, const position_type &a, const position_type &b)
    {
      return a.end == b.end && (a.end || (!less(c, a.key, b.key) && !less(c, b.key, a.key)));
    }
    static bool ordered_iterators(Container &c, const It &first, const It &last)
    {
      return ordered(c, locate(c, first), locate(c, last));
    }
  };

  // Reverse map positions: the position of the base; the entry read is the one before it.
  template <class Container, class It>
  struct map_reverse_range {
    typedef Container container_type;
    typedef map_forward_range<Container, It> base;
    typedef typename base::position_type position_type;
    typedef std::reverse_iterator<It> RIt;

    static position_type locate(Container &c, const RIt &it) { return base::locate(c, it.base()); }
    static RIt at(Container &c, const position_type &p) { return RIt(base::at(c, p)); }
    static bool at_end(Container &c, const position_type &p) { return base::at_first(c, p); }
    static bool at_first(Container &, const position_type &p) { return p.end; }
    static void forward(Container &c, position_type &p) { base::backward(c, p); }
    static void backward(Container &c, position_type &p) { base::forward(c, p); }
    static ptrdiff_t distance(Container &c, const position_type &from, const position_type &to) { return base::distance(c, to, from); }
    static bool same(Container &c, const position_type &a, const position_type &b) { return base::same(c, a, b); }
    static bool ordered_iterators(Container &c, const RIt &first, const RIt &last) { return base::ordered_iterators(c, last.base(), first.base()); }
  };

  template <class T, class C>
  struct checked_range<__gnu_cxx::__normal_iterator<T *, C> >
    : vector_forward_range<C, __gnu_cxx::__normal_iterator<T *, C> > {};
  template <class T, class C>
  struct checked_range<std::reverse_iterator<__gnu_cxx::__normal_iterator<T *, C> > >
    : vector_reverse_range<C, __gnu_cxx::__normal_iterator<T *, C> > {};
  template <class K, class M>
  struct checked_range<std::_Rb_tree_iterator<std::pair<const K, M> > >
    : map_forward_range<std::map<K, M>, std::_Rb_tree_iterator<std::pair<const K, M> > > {};
  template <class K, class M>
  struct checked_range<std::_Rb_tree_const_iterator<std::pair<const K, M> > >
    : map_forward_range<std::map<K, M>, std::_Rb_tree_const_iterator<std::pair<const K, M> > > {};
  template <class K, class M>
  struct checked_range<std::reverse_iterator<std::_Rb_tree_iterator<std::pair<const K, M> > > >
    : map_reverse_range<std::map<K, M>, std::_Rb_tree_iterator<std::pair<const K, M> > > {};
  template <class K, class M>
  struct checked_range<std::reverse_iterator<std::_Rb_tree_const_iterator<std::pair<const K, M> > > >
    : map_reverse_range<std::map<K, M>, std::_Rb_tree_const_iterator<std::pair<const K, M> > > {};

  template<typename OutIterator>
  class SwigPyIterator_T : public SwigPyIterator
  {
  public:
    typedef OutIterator out_iterator;
    typedef typename std::iterator_traits<out_iterator>::value_type value_type;
    typedef SwigPyIterator_T<out_iterator> self_type;
    typedef checked_range<out_iterator> range;
    typedef typename range::container_type container_type;
    typedef typename range::position_type position_type;

    // curr must be a position of the container that seq wraps.
    SwigPyIterator_T(out_iterator curr, PyObject *seq)
      : SwigPyIterator(seq), pos(), attached(false)
    {
      if (container_type *c = live_container<container_type>(seq)) {
        pos = range::locate(*c, curr);
        attached = true;
      }
    }

    // The live container; throws when it has been deleted.
    container_type &container() const
    {
      container_type *c = attached ? live_container<container_type>(sequence()) : 0;
      if (!c)
        throw std::runtime_error("the iterator's container was deleted");
      return *c;
    }

    out_iterator get_current() const
    {
      return range::at(container(), pos);
    }

    // The native position of this iterator as a position of owner, for a member of owner
    // that takes a position; a status of the module's conversion codes.
    int position_in(container_type *owner, bool end_allowed, out_iterator &out) const
    {
      container_type *c = attached ? live_container<container_type>(sequence()) : 0;
      if (!c)
        return lumetra::python::StaleIterator;
      if (c != owner)
        return lumetra::python::ForeignIterator;
      try {
        out = range::at(*c, pos);
      } catch (const std::exception &) {
        return lumetra::python::StaleIterator;
      }
      if (!end_allowed && range::at_end(*c, pos))
        return lumetra::python::EndIterator;
      return SWIG_OK;
    }

    bool equal (const SwigPyIterator &iter) const
    {
      const self_type *other = dynamic_cast<const self_type *>(&iter);
      if (!other)
        throw std::invalid_argument("bad iterator type");
      container_type &c = container();
      if (&other->container() != &c)
        return false;
      return range::same(c, pos, other->pos);
    }

    ptrdiff_t distance(const SwigPyIterator &iter) const
    {
      const self_type *other = dynamic_cast<const self_type *>(&iter);
      if (!other)
        throw std::invalid_argument("bad iterator type");
      container_type &c = container();
      if (&other->container() != &c)
        throw std::invalid_argument("the iterators belong to different containers");
      return range::distance(c, pos, other->pos);
    }

  protected:
    position_type pos;
    bool attached;
  };

  template <class ValueType>
  struct from_oper
  {
    typedef const ValueType& argument_type;
    typedef PyObject *result_type;
    result_type operator()(argument_type v) const
    {
      return swig::from(v);
    }
  };

  // Open and closed iterators behave alike: both stop at the live ends of their container.
  // The names and constructors are SWIG's, which its container code uses.
  template<typename OutIterator,
           typename ValueType = typename std::iterator_traits<OutIterator>::value_type,
           typename FromOper = from_oper<ValueType> >
  class SwigPyForwardIteratorOpen_T : public SwigPyIterator_T<OutIterator>
  {
  public:
    FromOper from;
    typedef OutIterator out_iterator;
    typedef ValueType value_type;
    typedef SwigPyIterator_T<out_iterator> base;
    typedef typename base::range range;
    typedef SwigPyForwardIteratorOpen_T<OutIterator, ValueType, FromOper> self_type;

    SwigPyForwardIteratorOpen_T(out_iterator curr, PyObject *seq)
      : SwigPyIterator_T<OutIterator>(curr, seq)
    {
    }

    PyObject *value() const {
      typename base::container_type &c = base::container();
      if (range::at_end(c, base::pos))
        throw stop_iteration();
      return from(static_cast<const value_type&>(*range::at(c, base::pos)));
    }

    SwigPyIterator *copy() const
    {
      return new self_type(*this);
    }

    SwigPyIterator *incr(size_t n = 1)
    {
      typename base::container_type &c = base::container();
      while (n--) {
        if (range::at_end(c, base::pos))
          throw stop_iteration();
        range::forward(c, base::pos);
      }
      return this;
    }
  };

  template<typename OutIterator,
           typename ValueType = typename std::iterator_traits<OutIterator>::value_type,
           typename FromOper = from_oper<ValueType> >
  class SwigPyIteratorOpen_T : public SwigPyForwardIteratorOpen_T<OutIterator, ValueType, FromOper>
  {
  public:
    typedef OutIterator out_iterator;
    typedef SwigPyIterator_T<out_iterator> base;
    typedef typename base::range range;
    typedef SwigPyIteratorOpen_T<OutIterator, ValueType, FromOper> self_type;

    SwigPyIteratorOpen_T(out_iterator curr, PyObject *seq)
      : SwigPyForwardIteratorOpen_T<OutIterator, ValueType, FromOper>(curr, seq)
    {
    }

    SwigPyIterator *copy() const
    {
      return new self_type(*this);
    }

    SwigPyIterator *decr(size_t n = 1)
    {
      typename base::container_type &c = base::container();
      while (n--) {
        if (range::at_first(c, base::pos))
          throw stop_iteration();
        range::backward(c, base::pos);
      }
      return this;
    }
  };

  template<typename OutIterator,
           typename ValueType = typename std::iterator_traits<OutIterator>::value_type,
           typename FromOper = from_oper<ValueType> >
  class SwigPyForwardIteratorClosed_T : public SwigPyForwardIteratorOpen_T<OutIterator, ValueType, FromOper>
  {
  public:
    typedef OutIterator out_iterator;
    typedef SwigPyForwardIteratorClosed_T<OutIterator, ValueType, FromOper> self_type;

    SwigPyForwardIteratorClosed_T(out_iterator curr, out_iterator /*first*/, out_iterator /*last*/, PyObject *seq)
      : SwigPyForwardIteratorOpen_T<OutIterator, ValueType, FromOper>(curr, seq)
    {
    }

    SwigPyIterator *copy() const
    {
      return new self_type(*this);
    }
  };

  template<typename OutIterator,
           typename ValueType = typename std::iterator_traits<OutIterator>::value_type,
           typename FromOper = from_oper<ValueType> >
  class SwigPyIteratorClosed_T : public SwigPyIteratorOpen_T<OutIterator, ValueType, FromOper>
  {
  public:
    typedef OutIterator out_iterator;
    typedef SwigPyIteratorClosed_T<OutIterator, ValueType, FromOper> self_type;

    SwigPyIteratorClosed_T(out_iterator curr, out_iterator /*first*/, out_iterator /*last*/, PyObject *seq)
      : SwigPyIteratorOpen_T<OutIterator, ValueType, FromOper>(curr, seq)
    {
    }

    SwigPyIterator *copy() const
    {
      return new self_type(*this);
    }
  };

  // Converts a position argument of a member of owner: a SwigPyIterator of the matching native
  // iterator type whose position lies in owner (the end only where end_allowed).
  template <class It, class Container>
  int position_argument(PyObject *input, Container *owner, bool end_allowed, It &out)
  {
    SwigPyIterator *iter = 0;
    int res = SWIG_ConvertPtr(input, reinterpret_cast<void **>(&iter), SwigPyIterator::descriptor(), 0);
    if (!SWIG_IsOK(res) || !iter)
      return SWIG_TypeError;
    SwigPyIterator_T<It> *typed = dynamic_cast<SwigPyIterator_T<It> *>(iter);
    if (!typed)
      return SWIG_TypeError;
    return typed->position_in(owner, end_allowed, out);
  }

  template<typename OutIter>
  inline SwigPyIterator*
  make_output_forward_iterator(const OutIter& current, const OutIter& begin, const OutIter& end, PyObject *seq = 0)
  {
    return new SwigPyForwardIteratorClosed_T<OutIter>(current, begin, end, seq);
  }

  template<typename OutIter>
  inline SwigPyIterator*
  make_output_iterator(const OutIter& current, const OutIter& begin, const OutIter& end, PyObject *seq = 0)
  {
    return new SwigPyIteratorClosed_T<OutIter>(current, begin, end, seq);
  }

  template<typename OutIter>
  inline SwigPyIterator*
  make_output_forward_iterator(const OutIter& current, PyObject *seq = 0)
  {
    return new SwigPyForwardIteratorOpen_T<OutIter>(current, seq);
  }

  template<typename OutIter>
  inline SwigPyIterator*
  make_output_iterator(const OutIter& current, PyObject *seq = 0)
  {
    return new SwigPyIteratorOpen_T<OutIter>(current, seq);
  }
}
%}

// The moves (`incr`, `decr`, `advance`, `it += n`, `it -= n`) return the very iterator object
// they were given. SWIG returns a second handle on the same native iterator instead: a borrowed
// one, left dangling when the owner goes first (`x = lst.begin().incr()`), or, for the in-place
// operators, a new owner that leaves any other reference to the given handle dangling.
%typemap(out, noblock=1) swig::SwigPyIterator &,
  swig::SwigPyIterator *incr, swig::SwigPyIterator *decr, swig::SwigPyIterator *advance {
  (void)$1;
  $result = $self;
  Py_INCREF($result);
}

// "bad iterator type" and the other invalid-argument errors of `distance` and `equal` reach
// scripts as RuntimeError with their text (SWIG would raise an opaque copy of the C++ exception
// object, which then reports itself as leaked).
%typemap(throws, noblock=1) std::invalid_argument {
  SWIG_exception_fail(SWIG_RuntimeError, $1.what());
}
%include <pyiterators.swg>
%include <std_except.i>
%typemap(throws, noblock=1) std::invalid_argument {
  SWIG_exception_fail(SWIG_ValueError, $1.what());
}

// Python sequences given where a container is expected (a list's own constructor, slice
// assignment, a map's constructor given a dict). SWIG reads the items of the sequence itself
// while it converts them; an item that fails to be fetched the second time (a sequence whose
// __getitem__ raises or changes it) would be converted from a null object. These read the
// items once into a tuple and convert from that snapshot; the rest is SWIG's code.
%fragment("StdSequenceTraits", "header", fragment="StdTraits", fragment="SwigPySequence_Cont") %{
#include <memory>
namespace swig {
  template <class SwigPySeq, class Seq>
  inline void
  assign(const SwigPySeq& swigpyseq, Seq* seq) {
    typedef typename SwigPySeq::value_type value_type;
    typename SwigPySeq::const_iterator it = swigpyseq.begin();
    for (;it != swigpyseq.end(); ++it) {
      seq->insert(seq->end(),(value_type)(*it));
    }
  }

  template <class Seq, class T = typename Seq::value_type >
  struct traits_asptr_stdseq {
    typedef Seq sequence;
    typedef T value_type;

    static int asptr(PyObject *obj, sequence **seq) {
      if (!obj)
        return SWIG_ERROR;
      if (obj == Py_None || SWIG_Python_GetSwigThis(obj)) {
        sequence *p;
        swig_type_info *descriptor = swig::type_info<sequence>();
        if (descriptor && SWIG_IsOK(::SWIG_ConvertPtr(obj, (void **)&p, descriptor, 0))) {
          if (seq) *seq = p;
          return SWIG_OLDOBJ;
        }
      } else if (PySequence_Check(obj)) {
        SwigVar_PyObject items = PySequence_Tuple(obj);
        if (!items)
          return SWIG_ERROR;
        try {
          SwigPySequence_Cont<value_type> swigpyseq(items);
          if (seq) {
            std::unique_ptr<sequence> pseq(new sequence());
            assign(swigpyseq, pseq.get());
            *seq = pseq.release();
            return SWIG_NEWOBJ;
          } else {
            return swigpyseq.check() ? SWIG_OK : SWIG_ERROR;
          }
        } catch (std::exception& e) {
          if (seq) {
            if (!PyErr_Occurred()) {
              PyErr_SetString(PyExc_TypeError, e.what());
            }
          }
          return SWIG_ERROR;
        }
      }
      return SWIG_ERROR;
    }
  };

  template <class Seq, class T = typename Seq::value_type >
  struct traits_from_stdseq {
    typedef Seq sequence;
    typedef T value_type;
    typedef typename Seq::size_type size_type;
    typedef typename sequence::const_iterator const_iterator;

    static PyObject *from(const sequence& seq) {
#ifdef SWIG_PYTHON_EXTRA_NATIVE_CONTAINERS
      swig_type_info *desc = swig::type_info<sequence>();
      if (desc && desc->clientdata) {
        return SWIG_InternalNewPointerObj(new sequence(seq), desc, SWIG_POINTER_OWN);
      }
#endif
      size_type size = seq.size();
      if (size <= (size_type)INT_MAX) {
        PyObject *obj = PyTuple_New((Py_ssize_t)size);
        Py_ssize_t i = 0;
        for (const_iterator it = seq.begin(); it != seq.end(); ++it, ++i) {
          PyTuple_SetItem(obj,i,swig::from<value_type>(*it));
        }
        return obj;
      } else {
        PyErr_SetString(PyExc_OverflowError,"sequence size not valid in python");
        return NULL;
      }
    }
  };
}
%}

%include <pycontainer.swg>

// The checked forms of the positions a container hands out and takes. Applied to each
// container class by its file: open iterators are made with the container object, and a
// position argument must be a live position of the very container it is given to (erase also
// refuses the end position).
%define %lumetra_container_positions(Container...)
%typemap(out, noblock=1, fragment="SwigPySequence_Cont")
  Container::iterator begin, Container::iterator end, Container::iterator erase, Container::iterator insert,
  Container::iterator find, Container::iterator lower_bound, Container::iterator upper_bound,
  Container::reverse_iterator rbegin, Container::reverse_iterator rend {
  $result = SWIG_NewPointerObj(swig::make_output_iterator(%static_cast($1, const $type &), $self),
                               swig::SwigPyIterator::descriptor(), SWIG_POINTER_OWN);
}
%typemap(in, noblock=1, fragment="SwigPySequence_Cont")
  Container::iterator pos (int res, Container::iterator found), Container::iterator position (int res, Container::iterator found) {
  res = swig::position_argument<$type >($input, arg1, !lumetra::python::EndsWith("$symname", "_erase"), found);
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "$type", $symname, $argnum);
  }
  $1 = found;
}
%typemap(in, noblock=1, fragment="SwigPySequence_Cont") Container::iterator first (int res, Container::iterator found) {
  res = swig::position_argument<$type >($input, arg1, true, found);
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "$type", $symname, $argnum);
  }
  $1 = found;
}
%typemap(in, noblock=1, fragment="SwigPySequence_Cont") Container::iterator last (int res, Container::iterator found) {
  res = swig::position_argument<$type >($input, arg1, true, found);
  if (SWIG_IsOK(res) && !swig::checked_range<$type >::ordered_iterators(*arg1, arg2, found)) {
    res = lumetra::python::ReversedRange;
  }
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "$type", $symname, $argnum);
  }
  $1 = found;
}
%enddef
