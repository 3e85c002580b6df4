// The container classes: every std::vector, std::map and std::pair instantiation that crosses
// the flat API, with SWIG's C# list, dictionary and pair operations (the three list
// constructors, __SWIG_2 with a capacity; the two dictionary constructors; the pair's three and
// its first/second fields). IntList and StringList add Contains, IndexOf, LastIndexOf and
// Remove. Element and value types are spelled as the messages name them (a vector of glm::vec3
// as std::vector< glm::tvec3< float,glm::highp > >, the enumeration key of SupplementalFileMap
// with its "enum").
//
// Each list's getitem is the address of the element inside the list (an int, a string through
// the string callback): valid until the list changes. getitemcopy, GetRange and Repeat return
// new objects the host deletes: an element of CountVector (a list of points, opaque to the host)
// with CSharp_delete_Vec3Vector, one of Vec4List with CSharp_delete_vec4.

// A dictionary's key iterator (create_iterator_begin) must not be null for get_next_key and
// destroy_iterator.
%typemap(check, canthrow=1) SWIGTYPE *swigiterator %{ if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "Attempt to dereference null $*1_type", 0);
    return $null;
  } %}

%template(AboutLicenseList) std::vector< AboutJSONParser::AboutLicenseEntry >;
%template(ArrowList) std::vector< DecoratorToolManager::Arrow >;
%template(BoxList) std::vector< DecoratorToolManager::Box >;
%template(CountVector) std::vector< std::vector< glm::tvec3< float, glm::highp > > >;
%template(FileHandleList) std::vector< SB::FileHandle >;
%template(IntList) std::vector< int >;
%template(NarrationProjectList) std::vector< PresentationFile::NarrationProject >;
%template(NarrationsList) std::vector< PresentationFile::Narration >;
%template(PathList) std::vector< boost::filesystem::path >;
%template(PresentationEntryList) std::vector< PresentationEntry >;
%template(RasterList) std::vector< Raster >;
%template(RoiMetaList) std::vector< ROIManager::RoiMeta >;
%template(RoomInfoList) std::vector< PrivateRoomInfo >;
%template(ServerInfoList) std::vector< ServerInfo >;
%template(StringList) std::vector< std::string >;
%template(SupplementaryFileList) std::vector< PresentationFile::SupplementaryFile >;
%template(Vec4List) std::vector< glm::vec4 >;
%template(ViewProjectList) std::vector< ViewProject >;
%template(VolumeLibraryList) std::vector< VolumeLibrary::LibraryEntry >;

%template(IntPair) std::pair< int, int >;
%template(BoolPair) std::pair< bool, bool >;

%template(FloatStringDict) std::map< float, std::string >;
%template(IndexedPathsMap) std::map< int, boost::filesystem::path >;
%template(MultiTrackingPoints) std::map< int, OnionTrackingManager::OnionPointSeries >;
%template(ProjectCards) std::map< std::string, CardRecord >;
%template(StringToIntMap) std::map< std::string, int >;
%template(StringToIntPairMap) std::map< std::string, std::pair< int, int > >;
%template(SupplementalFileMap) std::map< enum SupplementalLibrary::SupplementalFileFormat, std::vector< boost::filesystem::path > >;

%{
namespace lumetra::flatapi
{
inline void delete_Vec3Vector(std::vector<glm::vec3>* element)
{
    delete element;
}
} // namespace lumetra::flatapi
%}

namespace lumetra
{
namespace flatapi
{
void delete_Vec3Vector(std::vector< glm::tvec3< float, glm::highp > >* element);
}
}
