// The maps and pairs: std::map from strings to ints and to pairs of ints as StringIntMap and
// StringIntPairMap (Python's mapping protocol plus the std::map members) and std::pair<int,int>
// as IntPair. Map iterators and positions are the checked ones of containers.i: a position is
// the key of its entry, so it survives other insertions and removals and refuses use once its
// own entry is removed.

%include <std_pair.i>

// Where a map is taken by value or constant reference, a script may give a map object, a dict or
// a sequence of (key, value) pairs (each a tuple or other sequence of two items). Dicts and
// sequences become a map of their own for the call, the pairs inserted in order, so the first
// pair of a key that repeats wins. SWIG's own conversion (std_map.i) takes no sequence of pairs;
// this fragment, defined first, takes its place and is otherwise SWIG's.
%fragment("StdMapTraits", "header", fragment="StdMapCommonTraits") {
  namespace swig {
    template <class SwigPySeq, class K, class T, class Compare, class Alloc >
    inline void
    assign(const SwigPySeq& swigpyseq, std::map<K,T,Compare,Alloc > *map) {
      typedef typename std::map<K,T,Compare,Alloc >::value_type value_type;
      typename SwigPySeq::const_iterator it = swigpyseq.begin();
      for (;it != swigpyseq.end(); ++it) {
        map->insert(value_type(it->first, it->second));
      }
    }

    template <class K, class T, class Compare, class Alloc>
    struct traits_asptr<std::map<K,T,Compare,Alloc > >  {
      typedef std::map<K,T,Compare,Alloc > map_type;
      static int asptr(PyObject *obj, map_type **val) {
        int res = SWIG_ERROR;
        if (PyDict_Check(obj)) {
          SwigVar_PyObject items = PyObject_CallMethod(obj,(char *)"items",NULL);
          items = PySequence_Fast(items, ".items() didn't return a sequence!");
          res = traits_asptr_stdseq<map_type, std::pair<K, T> >::asptr(items, val);
        } else if (obj != Py_None && !SWIG_Python_GetSwigThis(obj) && !PyUnicode_Check(obj) && !PyBytes_Check(obj) &&
                   PySequence_Check(obj)) {
          res = traits_asptr_stdseq<map_type, std::pair<K, T> >::asptr(obj, val);
        } else {
          map_type *p = 0;
          swig_type_info *descriptor = swig::type_info<map_type>();
          res = descriptor ? SWIG_ConvertPtr(obj, (void **)&p, descriptor, 0) : SWIG_ERROR;
          if (SWIG_IsOK(res) && val)  *val = p;
        }
        return res;
      }
    };

    template <class K, class T, class Compare, class Alloc >
    struct traits_from<std::map<K,T,Compare,Alloc > >  {
      typedef std::map<K,T,Compare,Alloc > map_type;
      typedef typename map_type::const_iterator const_iterator;
      typedef typename map_type::size_type size_type;

      static PyObject *asdict(const map_type& map) {
        size_type size = map.size();
        Py_ssize_t pysize = (size <= (size_type) INT_MAX) ? (Py_ssize_t) size : -1;
        if (pysize < 0) {
          PyErr_SetString(PyExc_OverflowError, "map size not valid in python");
          return NULL;
        }
        PyObject *obj = PyDict_New();
        for (const_iterator i= map.begin(); i!= map.end(); ++i) {
          swig::SwigVar_PyObject key = swig::from(i->first);
          swig::SwigVar_PyObject val = swig::from(i->second);
          PyDict_SetItem(obj, key, val);
        }
        return obj;
      }

      static PyObject *from(const map_type& map) {
        swig_type_info *desc = swig::type_info<map_type>();
        if (desc && desc->clientdata) {
          return SWIG_InternalNewPointerObj(new map_type(map), desc, SWIG_POINTER_OWN);
        } else {
          return asdict(map);
        }
      }
    };
  }
}
%include <std_map.i>

%template(IntPair) std::pair<int, int>;

// SWIG's pair reads every index as its first or its second member, so iterating one never ended
// (tuple(pair) ran until memory ran out, "a, b = pair" failed): a pair iterates as its two
// members.
%extend std::pair<int, int> {
%pythoncode %{
def __iter__(self):
    yield self.first
    yield self.second
%}
}

%define %lumetra_map(Name, Key, Value...)
%lumetra_container_positions(std::map< Key, Value >)
%template(Name) std::map< Key, Value >;
%enddef

%lumetra_map(StringIntMap, std::string, int)
%lumetra_map(StringIntPairMap, std::string, std::pair< int,int >)
