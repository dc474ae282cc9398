// The activity log's requests to the Zolk: the users and what the Zolk can do, one page of the
// log (with totals, or from an older Zolk without), the export into the Downloads folder, and a
// conversation's metadata, the lifting of its retention block and its deletion.

import { api } from '../../../api.js';
import { bewaarVanZolk } from '../../../components/download.js';

export const haalGebruikers = () => api.get('/api/v1/admin/users');
export const haalKunnen = () => api.get('/api/v1/capabilities');
export const haalPagina = (query) => api.get(`/api/v1/admin/audit/overzicht?${query}`);
export const haalOudePagina = (query) => api.get(`/api/v1/admin/audit?${query}`);
export const exporteer = (lijf) => bewaarVanZolk('/api/v1/admin/audit/export', lijf, 'verslag.csv');
export const haalMeta = (nummer) => api.get(`/api/v1/admin/conversations/${encodeURIComponent(nummer)}/meta`);
export const hefBlokkadeOp = (nummer) => api.post(`/api/v1/conversations/${encodeURIComponent(nummer)}/bewaarblokkade/opheffen`);
export const verwijderGesprek = (nummer, reden) => api.post(`/api/v1/conversations/${encodeURIComponent(nummer)}/delete`, { reden });
