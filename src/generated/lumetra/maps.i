// The maps and pairs: std::map from strings to ints and to pairs of ints as StringIntMap and
// StringIntPairMap (Python's mapping protocol plus the std::map members) and std::pair<int,int>
// as IntPair. Map iterators and positions are the checked ones of containers.i: a position is
// the key of its entry, so it survives other insertions and removals and refuses use once its
// own entry is removed.

%include <std_pair.i>
%include <std_map.i>

%template(IntPair) std::pair<int, int>;

%define %lumetra_map(Name, Key, Value...)
%lumetra_container_positions(std::map< Key, Value >)
%template(Name) std::map< Key, Value >;
%enddef

%lumetra_map(StringIntMap, std::string, int)
%lumetra_map(StringIntPairMap, std::string, std::pair< int,int >)
