-- Search text built on the server from each page's log, so that pages whose content is only in the cloud
-- are found by their text; and the upkeep a hosted project runs on a schedule: folding long logs into a
-- snapshot, and expiring what the plans say ends (open invitations, old versions, pages long in the Trash).
-- Building texts and snapshots needs the page format, so a job outside the database does it and hands the
-- results to the private procedures here.

create sequence private.search_text_rev;

create table public.document_search_texts (
  document_id uuid primary key references public.documents (id) on delete cascade,
  workspace_id uuid not null,
  text text not null,
  text_v integer not null,
  built_seq bigint not null,
  rev bigint not null
);
create index document_search_texts_rev on public.document_search_texts (workspace_id, rev);
alter table public.document_search_texts enable row level security;

-- Readable by the workspace's owner, and by a guest for the pages shared with them.
create function private.may_read_text(p_user uuid, p_workspace uuid, p_document uuid) returns boolean
language sql stable security definer set search_path = public, pg_temp as $$
  select exists (select 1 from public.workspaces w where w.id = p_workspace and w.owner_id = p_user)
      or private.page_access(p_user, p_document) is not null
$$;

create function public.search_text_pull(p_workspace uuid, p_after bigint default 0, p_limit integer default 200)
returns table (kind text, rev bigint, document_id uuid, text text, text_v integer, built_seq bigint)
language plpgsql stable security definer set search_path = public, pg_temp as $$
declare v_uid uuid := auth.uid();
begin
  if v_uid is null or p_workspace is null then return; end if;
  return query
    select 'head'::text, coalesce(max(t.rev), 0)::bigint, null::uuid, null::text, null::integer, null::bigint
      from public.document_search_texts t
     where t.workspace_id = p_workspace and private.may_read_text(v_uid, p_workspace, t.document_id);
  return query
    select 'row'::text, t.rev, t.document_id, t.text, t.text_v, t.built_seq
      from public.document_search_texts t join public.documents d on d.id = t.document_id
     where t.workspace_id = p_workspace and t.rev > coalesce(p_after, 0) and d.purged_at is null
       and private.may_read_text(v_uid, p_workspace, t.document_id)
     order by t.rev
     limit least(greatest(coalesce(p_limit, 200), 1), 1000);
end $$;

create function public.search_text_for(p_ids uuid[])
returns table (document_id uuid, text text, text_v integer, built_seq bigint)
language sql stable security definer set search_path = public, pg_temp as $$
  select t.document_id, t.text, t.text_v, t.built_seq
    from public.document_search_texts t join public.documents d on d.id = t.document_id
   where t.document_id = any(p_ids[1:1000]) and d.purged_at is null
     and private.may_read_text(auth.uid(), t.workspace_id, t.document_id)
$$;

-- Pages whose text is older than their log (or missing), oldest change first.
create function private.search_text_due(p_limit integer)
returns table (document_id uuid, log_seq bigint)
language sql stable security definer set search_path = public, pg_temp as $$
  select d.id, d.log_seq from public.documents d left join public.document_search_texts t on t.document_id = d.id
   where d.purged_at is null and d.log_seq > 0 and (t.built_seq is null or t.built_seq < d.log_seq)
   order by d.content_updated_at nulls first, d.id
   limit p_limit
$$;

-- Keeps a text built at p_seq unless a newer one is there, and tells the page's workspace.
create function private.store_search_text(p_document uuid, p_text text, p_text_v integer, p_seq bigint) returns boolean
language plpgsql security definer set search_path = public, pg_temp as $$
declare v_workspace uuid;
begin
  select workspace_id into v_workspace from public.documents where id = p_document and purged_at is null;
  if v_workspace is null then return false; end if;
  insert into public.document_search_texts as t (document_id, workspace_id, text, text_v, built_seq, rev)
  values (p_document, v_workspace, p_text, p_text_v, p_seq, nextval('private.search_text_rev'))
  on conflict (document_id) do update
     set text = excluded.text, text_v = excluded.text_v, built_seq = excluded.built_seq, rev = excluded.rev,
         workspace_id = excluded.workspace_id
   where t.built_seq < excluded.built_seq or (t.built_seq = excluded.built_seq and t.text_v < excluded.text_v);
  if not found then return false; end if;
  perform private.ring('ws:' || v_workspace, 'txt', '{}');
  return true;
end $$;

-- Pages whose log holds more than p_after updates past its snapshot.
create function private.compaction_due(p_after integer, p_limit integer)
returns table (document_id uuid, log_seq bigint)
language sql stable security definer set search_path = public, pg_temp as $$
  select d.id, d.log_seq from public.documents d left join public.document_snapshots s on s.document_id = d.id
   where d.purged_at is null and d.log_seq - coalesce(s.seq, 0) > p_after
   order by d.log_seq - coalesce(s.seq, 0) desc, d.id
   limit p_limit
$$;

-- A snapshot counts against its owner's storage as the log entries it replaces did.
create function private.document_snapshots_bytes() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
declare v_id uuid := coalesce(new.document_id, old.document_id);
begin
  perform private.add_bytes((select owner_id from public.documents where id = v_id), 'document',
                            coalesce(octet_length(new.body), 0) - coalesce(octet_length(old.body), 0));
  return null;
end $$;
create trigger document_snapshots_bytes after insert or update or delete on public.document_snapshots
  for each row execute function private.document_snapshots_bytes();

-- Replaces the log up to p_seq by its merged state; entries after p_seq stay as they are.
create function private.store_snapshot(p_document uuid, p_seq bigint, p_body bytea) returns boolean
language plpgsql security definer set search_path = public, pg_temp as $$
declare v_head bigint;
begin
  select log_seq into v_head from public.documents where id = p_document and purged_at is null for update;
  if v_head is null or p_seq > v_head then return false; end if;
  if exists (select 1 from public.document_snapshots where document_id = p_document and seq >= p_seq) then return false; end if;
  insert into public.document_snapshots (document_id, seq, body) values (p_document, p_seq, p_body)
    on conflict (document_id) do update set seq = excluded.seq, body = excluded.body;
  delete from public.document_updates where document_id = p_document and seq <= p_seq;
  return true;
end $$;

-- What the plans say ends. Versions go by whole epochs (a baseline and the deltas built on it) once the
-- newest of them is past the account's age limit, never a page's newest epoch, and with manual versions
-- kept where the plan exempts them; pages past the Trash's retention are purged as a purge would.
create function private.expire() returns json
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_invites integer;
  v_versions integer;
  v_pages uuid[];
begin
  update public.share_invites set status = 'expired' where status = 'pending' and expires_at <= now();
  get diagnostics v_invites = row_count;

  with limits as (
    select a.user_id,
           coalesce((a.retention_overrides ->> 'max_version_age_days')::integer, p.max_version_age_days) as age_days,
           coalesce((a.retention_overrides ->> 'manual_exempt_from_age')::boolean, p.manual_exempt_from_age) as exempt
      from public.accounts a join public.plans p on p.name = a.plan
  ), epochs as (
    select v.document_id, coalesce(v.base_version_id, v.id) as epoch, max(v.created_at) as newest,
           bool_or(v.kind = 'manual') as has_manual
      from public.document_versions v where v.deleted_at is null
     group by v.document_id, coalesce(v.base_version_id, v.id)
  ), ranked as (
    select e.*, rank() over (partition by e.document_id order by e.newest desc) as place from epochs e
  ), ending as (
    select r.epoch from ranked r
      join public.documents d on d.id = r.document_id
      join limits l on l.user_id = d.owner_id
     where r.place > 1 and l.age_days > 0 and r.newest < now() - make_interval(days => l.age_days)
       and not (l.exempt and r.has_manual)
  )
  update public.document_versions v set deleted_at = now()
   where v.deleted_at is null and coalesce(v.base_version_id, v.id) in (select epoch from ending);
  get diagnostics v_versions = row_count;

  select coalesce(array_agg(d.id), '{}') into v_pages
    from public.documents d
    cross join lateral (select (private.plan_of(d.owner_id)).trash_retention_days as days) r
   where d.purged_at is null and d.deleted_at is not null and r.days > 0
     and d.deleted_at < now() - make_interval(days => r.days);
  if cardinality(v_pages) > 0 then perform private.purge_content(v_pages); end if;

  return json_build_object('invites', v_invites, 'versions', v_versions, 'pages', cardinality(v_pages));
end $$;

revoke all on function public.search_text_pull(uuid, bigint, integer), public.search_text_for(uuid[]) from public, anon;
grant execute on function public.search_text_pull(uuid, bigint, integer), public.search_text_for(uuid[])
  to authenticated, service_role;
revoke all on all functions in schema private from public;
grant execute on all functions in schema private to anon, authenticated, service_role;
revoke execute on function private.store_search_text(uuid, text, integer, bigint), private.store_snapshot(uuid, bigint, bytea),
  private.expire(), private.search_text_due(integer), private.compaction_due(integer, integer)
  from anon, authenticated;
grant all on public.document_search_texts to service_role;
