-- Procedures of page sync, plans, storage usage, flags, feedback, installs and version retention.
-- Each checks the caller itself (security definer) and answers only what the caller may know.

create function public.cloud_log_pull(p_document uuid, p_after bigint default null)
returns table (kind text, seq bigint, body bytea)
language plpgsql stable security definer set search_path = public, pg_temp as $$
declare
  v_head bigint;
  v_snap_seq bigint := 0;
  v_snap_body bytea;
  v_from bigint;
begin
  if private.page_access(auth.uid(), p_document) is null then return; end if;
  select d.log_seq into v_head from public.documents d where d.id = p_document;
  select s.seq, s.body into v_snap_seq, v_snap_body from public.document_snapshots s where s.document_id = p_document;
  v_snap_seq := coalesce(v_snap_seq, 0);
  kind := 'head'; seq := v_head; body := null; return next;
  if p_after is null or p_after < v_snap_seq then
    kind := 'snapshot'; seq := v_snap_seq; body := v_snap_body; return next;
  end if;
  v_from := greatest(coalesce(p_after, 0), v_snap_seq);
  return query
    select 'update'::text, u.seq, u.body from public.document_updates u
     where u.document_id = p_document and u.seq > v_from
     order by u.seq
     limit 500;
end $$;

create function public.purge_documents(p_ids uuid[])
returns table (document_id uuid, outcome text)
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_id uuid;
  v_doc public.documents;
  v_purge uuid[] := '{}';
begin
  -- at most 500 a call; ids not answered stay owed by the caller
  foreach v_id in array coalesce(p_ids[1:500], '{}') loop
    select * into v_doc from public.documents d where d.id = v_id for update;
    document_id := v_id;
    if not found or v_doc.owner_id is distinct from auth.uid() then
      outcome := case when found and private.page_access(auth.uid(), v_id) is not null then 'forbidden' else 'missing' end;
    elsif v_doc.purged_at is not null then
      outcome := 'purged';
    elsif v_doc.deleted_at is null then
      outcome := 'live';
    else
      v_purge := v_purge || v_id;
      outcome := 'purged';
    end if;
    return next;
  end loop;
  if cardinality(v_purge) > 0 then
    perform private.note_write();
    perform private.purge_content(v_purge);
  end if;
end $$;

create function public.my_removed_documents(p_ids uuid[])
returns setof uuid
language sql stable security definer set search_path = public, pg_temp as $$
  select d.id from public.documents d
   where d.id = any(p_ids[1:500]) and d.purged_at is not null and d.owner_id = auth.uid()
$$;

create function public.set_document_image_refs(doc uuid, hashes text[], indexed_at timestamptz default null)
returns void
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  -- a caller who may only read the page gets a quiet no-op: the backfill lists every visible page
  if coalesce(private.page_access(auth.uid(), doc), '') not in ('owner', 'edit') then return; end if;
  if exists (select 1 from unnest(hashes) h where h !~ '^[0-9a-f]{64}$') then
    raise exception using errcode = '22023', message = 'invalid_hash: picture hashes are 64 lower-case hex digits';
  end if;
  delete from public.document_image_refs r where r.document_id = doc and not (r.hash = any(hashes));
  insert into public.document_image_refs (document_id, hash)
    select doc, h from unnest(hashes) h on conflict do nothing;
  if indexed_at is not null then
    update public.documents set refs_indexed_at = indexed_at where id = doc;
  end if;
end $$;

create function public.set_document_version_image_refs(ver uuid, hashes text[])
returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare v_doc uuid := (select document_id from public.document_versions where id = ver);
begin
  if v_doc is null or coalesce(private.page_access(auth.uid(), v_doc), '') not in ('owner', 'edit') then return; end if;
  if exists (select 1 from unnest(hashes) h where h !~ '^[0-9a-f]{64}$') then
    raise exception using errcode = '22023', message = 'invalid_hash: picture hashes are 64 lower-case hex digits';
  end if;
  delete from public.document_version_image_refs r where r.version_id = ver and not (r.hash = any(hashes));
  insert into public.document_version_image_refs (version_id, hash)
    select ver, h from unnest(hashes) h on conflict do nothing;
  update public.document_versions set refs_indexed_at = now() where id = ver;
end $$;

create function public.my_plan_usage() returns json
language sql stable security definer set search_path = public, pg_temp as $$
  with me as (select auth.uid() as uid, private.plan_of(auth.uid()) as plan),
  docs as (
    select d.workspace_id, count(*) as docs, count(*) filter (where d.deleted_at is not null) as docs_in_trash
      from public.documents d, me where d.owner_id = me.uid and d.purged_at is null group by d.workspace_id
  )
  select case when me.uid is null then null else json_build_object(
    'workspaces', (select count(*) from public.workspaces w where w.owner_id = me.uid),
    'docs', coalesce((select sum(docs) from docs), 0),
    'docs_in_trash', coalesce((select sum(docs_in_trash) from docs), 0),
    'picture_bytes', coalesce((select object_bytes from public.accounts where user_id = me.uid), 0),
    'max_workspaces', (me.plan).max_workspaces,
    'max_docs', (me.plan).max_docs,
    'max_picture_bytes', (me.plan).max_picture_bytes,
    'docs_by_workspace', coalesce((select json_agg(json_build_object('workspace_id', workspace_id, 'docs', docs,
                                    'docs_in_trash', docs_in_trash) order by workspace_id) from docs), '[]'::json)
  ) end
  from me
$$;

create function public.my_storage_usage()
returns table (document_bytes bigint, version_bytes bigint, object_bytes bigint, total_bytes bigint,
               quota_bytes bigint, unlimited boolean)
language sql stable security definer set search_path = public, pg_temp as $$
  select a.document_bytes, a.version_bytes, a.object_bytes, a.document_bytes + a.version_bytes + a.object_bytes,
         p.quota_bytes, p.quota_bytes is null
    from public.accounts a join public.plans p on p.name = a.plan
   where a.user_id = auth.uid()
$$;

-- Feature flags ------------------------------------------------------------------------------------------------

create table public.flags (
  key text primary key,
  enabled boolean not null default false,
  variant text,
  rollout_percent integer not null default 0 check (rollout_percent between 0 and 100)
);
create table public.flag_overrides (
  user_id uuid not null references auth.users (id) on delete cascade,
  key text not null references public.flags (key) on delete cascade,
  enabled boolean not null,
  variant text,
  primary key (user_id, key)
);
alter table public.flags enable row level security;
alter table public.flag_overrides enable row level security;
insert into public.flags (key) values ('test-flag'), ('shared-sync');

create function public.my_flags()
returns table (key text, enabled boolean, variant text, bucket integer, source text)
language sql stable security definer set search_path = public, pg_temp as $$
  select f.key,
         case when o.user_id is not null then o.enabled
              when f.enabled then true
              else ((('x' || substr(md5(auth.uid()::text || ':' || f.key), 1, 8))::bit(32)::bigint % 100)::integer) < f.rollout_percent
         end,
         coalesce(o.variant, f.variant),
         (('x' || substr(md5(auth.uid()::text || ':' || f.key), 1, 8))::bit(32)::bigint % 100)::integer,
         case when o.user_id is not null then 'override' when f.enabled then 'default'
              when f.rollout_percent > 0 then 'rollout' else 'default' end
    from public.flags f
    left join public.flag_overrides o on o.key = f.key and o.user_id = auth.uid()
   where auth.uid() is not null
   order by f.key
$$;

create function private.flags_changed() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  perform private.ring('flags', 'changed', '{}');
  return null;
end $$;
create trigger flags_changed after insert or update or delete on public.flags
  for each statement execute function private.flags_changed();
create trigger flag_overrides_changed after insert or update or delete on public.flag_overrides
  for each statement execute function private.flags_changed();

-- Feedback -----------------------------------------------------------------------------------------------------

create table public.feedback (
  id uuid primary key,
  user_id uuid references auth.users (id) on delete set null,
  email text,
  message text not null,
  app_version text,
  os_version text,
  platform text not null,
  created_at timestamptz not null default now()
);
alter table public.feedback enable row level security;

create function public.submit_feedback(p_id uuid, p_message text, p_app_version text, p_os_version text,
                                       p_include_email boolean, p_platform text)
returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare v_uid uuid := auth.uid();
begin
  -- refusals are compared as the whole message
  if p_id is null then raise exception using errcode = 'P0001', message = 'feedback_no_id'; end if;
  if exists (select 1 from public.feedback where id = p_id) then return; end if;
  if coalesce(btrim(p_message), '') = '' then raise exception using errcode = 'P0001', message = 'feedback_empty'; end if;
  if char_length(p_message) > 5000 then raise exception using errcode = 'P0001', message = 'feedback_too_long'; end if;
  if p_platform is null or p_platform not in ('macos', 'linux') then
    raise exception using errcode = 'P0001', message = 'feedback_bad_platform';
  end if;
  if (v_uid is not null and (select count(*) from public.feedback where user_id = v_uid and created_at > now() - interval '1 hour') >= 10)
     or (v_uid is null and (select count(*) from public.feedback where user_id is null and created_at > now() - interval '1 hour') >= 100) then
    raise exception using errcode = 'P0001', message = 'feedback_rate_limited';
  end if;
  insert into public.feedback (id, user_id, email, message, app_version, os_version, platform)
  values (p_id, v_uid, case when p_include_email and v_uid is not null then auth.email() end,
          p_message, p_app_version, p_os_version, p_platform)
  on conflict (id) do nothing;
end $$;

-- Installs and releases ----------------------------------------------------------------------------------------

create table public.installs (
  user_id uuid not null references auth.users (id) on delete cascade,
  install_id uuid not null,
  platform text not null,
  app_version text not null,
  os_version text,
  required_version text,
  first_seen timestamptz not null default now(),
  last_seen timestamptz not null default now(),
  primary key (user_id, install_id)
);
alter table public.installs enable row level security;

create function public.report_install(p_install_id text, p_platform text, p_app_version text,
                                      p_os_version text default null, p_required_version text default null)
returns text
language plpgsql security definer set search_path = public, pg_temp as $$
declare v_uid uuid := auth.uid();
begin
  if v_uid is null then raise exception using errcode = '42501', message = 'permission denied: sign in first'; end if;
  if private.as_uuid(p_install_id) is null or p_platform is null
     or p_platform not in ('macos', 'windows', 'linux', 'web', 'ios', 'android')
     or coalesce(p_app_version, '') = '' then
    raise exception using errcode = '22023', message = 'install_bad_request: install id, platform and app version are needed';
  end if;
  insert into public.installs (user_id, install_id, platform, app_version, os_version, required_version)
  values (v_uid, p_install_id::uuid, p_platform, p_app_version, p_os_version, p_required_version)
  on conflict (user_id, install_id) do update
    set platform = excluded.platform, app_version = excluded.app_version, os_version = excluded.os_version,
        required_version = excluded.required_version, last_seen = now();
  return coalesce((select min_app_version from public.accounts where user_id = v_uid), '');
end $$;

create table public.releases (
  version text primary key,
  published_at timestamptz not null default now()
);
alter table public.releases enable row level security;

-- Called by the release tooling with the service role, after it uploaded updates/key2/latest.json.
create function public.publish_release(p_version text) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  insert into public.releases (version) values (p_version) on conflict do nothing;
  perform private.ring('releases', 'release', jsonb_build_object('v', p_version));
end $$;

-- Version retention --------------------------------------------------------------------------------------------

create function public.my_retention()
returns table (plan text, max_versions_per_doc integer, max_version_age_days integer, manual_exempt_from_age boolean,
               orphan_age_grace_days integer, trash_retention_days integer, rebaseline_delta_ratio double precision,
               rebaseline_max_deltas integer, image_max_width integer, image_jpeg_quality double precision,
               overridden text[])
language sql stable security definer set search_path = public, pg_temp as $$
  select p.name,
         coalesce((a.retention_overrides ->> 'max_versions_per_doc')::integer, p.max_versions_per_doc),
         coalesce((a.retention_overrides ->> 'max_version_age_days')::integer, p.max_version_age_days),
         coalesce((a.retention_overrides ->> 'manual_exempt_from_age')::boolean, p.manual_exempt_from_age),
         p.orphan_age_grace_days, p.trash_retention_days, p.rebaseline_delta_ratio, p.rebaseline_max_deltas,
         p.image_max_width, p.image_jpeg_quality,
         array(select jsonb_object_keys(a.retention_overrides) order by 1)
    from public.accounts a join public.plans p on p.name = a.plan
   where a.user_id = auth.uid()
$$;

-- Versions a capture of p_extra more would drop: newest first, positions from p_extra, whole epochs only.
create function private.count_cap_victims(p_document uuid, p_extra integer)
returns table (id uuid, kind text, label text, created_at timestamptz)
language sql stable security definer set search_path = public, pg_temp as $$
  with cap as (select max_versions_per_doc as n from public.my_retention()),
  ordered as (
    select v.*, coalesce(case when v.is_baseline or v.base_version_id is null then v.id else v.base_version_id end, v.id) as epoch,
           row_number() over (order by v.created_at desc, v.id desc) - 1 + coalesce(p_extra, 0) as pos
      from public.document_versions v where v.document_id = p_document and v.deleted_at is null
  ),
  marked as (select o.*, o.pos >= (select n from cap) as eligible from ordered o),
  epochs as (select epoch from marked group by epoch having bool_and(eligible))
  select m.id, m.kind, m.label, m.created_at from marked m join epochs e using (epoch)
   order by m.created_at desc, m.id desc
$$;

create function public.versions_over_count_cap(p_document uuid, p_extra integer default 1)
returns table (cap_version_id uuid, cap_kind text, cap_label text, cap_created_at timestamptz)
language plpgsql stable security definer set search_path = public, pg_temp as $$
begin
  if coalesce(private.page_access(auth.uid(), p_document), '') not in ('owner', 'edit') then return; end if;
  return query select v.id, v.kind, v.label, v.created_at from private.count_cap_victims(p_document, p_extra) v;
end $$;

create function public.commit_version_count_cap(p_document uuid, p_expected uuid[], p_extra integer default 1)
returns table (cas_status text)
language plpgsql security definer set search_path = public, pg_temp as $$
declare v_victims uuid[];
begin
  if coalesce(private.page_access(auth.uid(), p_document), '') not in ('owner', 'edit') then
    cas_status := 'FORBIDDEN'; return next; return;
  end if;
  perform 1 from public.documents where id = p_document for update;
  v_victims := array(select v.id from private.count_cap_victims(p_document, p_extra) v order by v.id);
  if v_victims = array(select distinct unnest(coalesce(p_expected, '{}')) order by 1) then
    update public.document_versions set deleted_at = now() where id = any(v_victims);
    cas_status := 'COMMITTED';
  else
    cas_status := 'MISMATCH';
  end if;
  return next;
end $$;

-- Grants -------------------------------------------------------------------------------------------------------

revoke all on all functions in schema public from public, anon, authenticated;
grant execute on function
  public.cloud_log_pull(uuid, bigint), public.purge_documents(uuid[]), public.my_removed_documents(uuid[]),
  public.set_document_image_refs(uuid, text[], timestamptz), public.set_document_version_image_refs(uuid, text[]),
  public.my_plan_usage(), public.my_storage_usage(), public.my_flags(),
  public.submit_feedback(uuid, text, text, text, boolean, text),
  public.report_install(text, text, text, text, text),
  public.my_retention(), public.versions_over_count_cap(uuid, integer),
  public.commit_version_count_cap(uuid, uuid[], integer)
  to authenticated;
grant execute on function public.submit_feedback(uuid, text, text, text, boolean, text) to anon;
grant execute on all functions in schema public to service_role;
grant all on all tables in schema public to service_role;
grant execute on all functions in schema private to anon, authenticated, service_role;
