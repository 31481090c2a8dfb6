# The sample platform's file names and the console's PPI GUID, as the
# scripts that pack its volume name them (the same values as sample_ids.h and,
# for the PCD module's file, pcd_db_format.h). Source it.
vpd_file=8F41B6D2-3A7C-4E19-A560-C82B941E7D03
demo_file=C2A47E90-1B3F-4E85-B60D-932A71EE5C18
console_file=6B0F2C11-4D8E-4B27-9E31-0A5F627C84D9
pcd_file=9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50
status_file=5A9D3E27-6C10-4F4B-83E2-1DB4076AC935
console_ready=3E5C1A7B-92D4-4F60-A18B-5C7D2E90F143
